#include "feed/update_podcast.h"

#include "log/log.h"

namespace airtrove {

std::u16string UpdatePodcast() {
  std::u16string error = u"* The feed writer is not available in this build";
  LogText(error);
  return error;
}

}  // namespace airtrove
