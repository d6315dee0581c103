/*
 * Turns the raw path of a request into the index page, one file name of the folder, or a refusal
 * with its status. ParseRequestPath first rejects bad raw bytes. It then splits the rest on "/",
 * percent-decodes every segment with PercentDecode and judges only the first as the name.
 * IsRequestableName applies the same byte and length rules to a name given on its own.
 */
#include "serve/request_path.h"

#include "util/text.h"

namespace airtrove {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

RequestedFile Refused(int status) { return {RequestedFile::Kind::refused, {}, status}; }

}  // namespace

std::string PercentDecode(std::string_view text, bool& ok) {
  ok = true;
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must exist, so "%4" at the end reads -1 and fails; the whole text then comes
    // back undecoded with ok false.
    int high = i + 2 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 1])) : -1;
    int low = i + 2 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 2])) : -1;
    if (high < 0 || low < 0) {
      ok = false;
      return std::string(text);
    }
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

bool IsRequestableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '\0' || c == '/' || c == '\\' || IsControl(c)) return false;
  }
  return true;
}

RequestedFile ParseRequestPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return Refused(400);
  for (unsigned char c : path) {
    if (c == ' ' || IsControl(c)) return Refused(400);
  }
  if (path == "/") return {RequestedFile::Kind::index, {}, 0};

  // Every segment first: a dot segment anywhere is refused as such, however it is spelled.
  std::string_view rest = path.substr(1);
  size_t segments = 0;
  std::string name;
  while (true) {
    size_t slash = rest.find('/');
    bool ok = true;
    std::string segment = PercentDecode(rest.substr(0, slash), ok);
    // The dot check runs after decoding and on every segment, so "/%2e%2E" and "/a/.." are refused
    // with 400 before the segment count is looked at.
    if (!ok || segment == "." || segment == "..") return Refused(400);
    if (segments++ == 0) name = std::move(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Bytes that only decoding produces are checked here, e.g. "/a%2Fb" decodes to "a/b" and is
  // refused with 400.
  for (unsigned char c : name) {
    if (c == '\0' || c == '/' || c == '\\' || IsControl(c)) return Refused(400);
  }
  // A trailing slash makes a second, empty segment: "/a/" is two segments and gets 404, and "/%FF"
  // with one decoded byte is a valid name.
  if (segments > 1 || name.empty() || name.size() > kMaxFileNameBytes) return Refused(404);
  return {RequestedFile::Kind::file, std::move(name), 0};
}

}  // namespace airtrove
