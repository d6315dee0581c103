// What both HTTP backends share: the request's added headers and the response head.
#include <algorithm>
#include <cctype>

#include "platform/http.h"

namespace airtrove::platform {
namespace {

// Cuts spaces, tabs, CR and LF from both ends; text made only of these gives an empty view, so "
// \tab\r\n" becomes "ab".
std::string_view Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Header names are ASCII: the "C" locale's tolower is all it takes.
bool EqualNoCase(std::string_view a, std::string_view b) {
  // The four-iterator form compares unequal when the lengths differ, and the unsigned char
  // parameters keep tolower defined for bytes above 127.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

// Clears everything first, lines included, so each status line starts a fresh head. "HTTP/1.1 404
// Not Found\r\n" gives status 404 and reason "Not Found".
void HttpResponseHead::Start(std::string_view statusLine) {
  *this = {};
  std::string_view rest = Trimmed(statusLine);
  size_t space = rest.find(' ');
  // A status line without a space leaves an empty code, so status stays 0.
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  size_t codeEnd = rest.find(' ');
  std::string_view code = rest.substr(0, codeEnd);
  for (char c : code) {
    if (c < '0' || c > '9') return;
    status = status * 10 + (c - '0');
  }
  if (codeEnd != std::string_view::npos) reason = Trimmed(rest.substr(codeEnd + 1));
}

void HttpResponseHead::Add(std::string_view line) {
  std::string_view text = Trimmed(line);
  // The blank line that ends a head is dropped.
  if (!text.empty()) lines.emplace_back(text);
}

// The first matching line wins, names compare without case, and lines without a colon are skipped.
std::optional<std::string> HttpResponseHead::Value(std::string_view name) const {
  for (std::string_view line : lines) {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualNoCase(Trimmed(line.substr(0, colon)), name)) {
      return std::string(Trimmed(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

void HttpRequest::AddHeader(std::string line) { extraHeaders_.push_back(std::move(line)); }

void HttpRequest::DecodeContent() { decodeContent_ = true; }

int HttpRequest::Status() const { return head_.status; }

const std::string& HttpRequest::Reason() const { return head_.reason; }

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  return head_.Value(name);
}

const std::string& HttpRequest::FinalUrl() const { return finalUrl_; }

}  // namespace airtrove::platform
