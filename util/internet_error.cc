/*
 * Takes the HTTP layer's last response text, converts it to UTF-16 and cuts it to a fixed length.
 */
#include "util/internet_error.h"

#include "platform/http.h"
#include "util/text.h"

namespace airtrove {

namespace {
constexpr size_t kMaxInternetErrorLength = 16383;
}  // namespace

std::u16string InternetErrorText() {
  std::u16string text = ToWide(platform::LastHttpResponseInfo());
  // The cut counts UTF-16 units, so the limit is 16,383 units.
  if (text.size() > kMaxInternetErrorLength) text.resize(kMaxInternetErrorLength);
  return text;
}

}  // namespace airtrove
