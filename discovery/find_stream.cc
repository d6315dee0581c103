#include "discovery/find_stream.h"

#include "discovery/download_url.h"
#include "log/log.h"

namespace airtrove {

void OpenInternetSession() {}
void CloseInternetSession() {}

std::u16string FindStream() {
  std::u16string error = u"* Link discovery is not available in this build";
  LogText(error);
  return error;
}

std::u16string SplitStreamQuery() { return u"0"; }

}  // namespace airtrove
