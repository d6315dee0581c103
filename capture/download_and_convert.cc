#include "capture/download_and_convert.h"

#include "log/log.h"

namespace airtrove {

std::u16string DownloadAndConvert() {
  std::u16string error = u"* Capture is not available in this build";
  LogText(error);
  return error;
}

}  // namespace airtrove
