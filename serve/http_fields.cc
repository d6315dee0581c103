/*
 * Parses three request header values by hand by slicing string_views: a single byte range resolved
 * against a file size, an If-None-Match list checked against one entity tag, and a Host value
 * checked character by character. Trim, Number and EqualsIgnoringCase are local helpers that the
 * parsers share. No function keeps state between calls.
 */
#include "serve/http_fields.h"

#include <limits>
#include <optional>

namespace airtrove {
namespace {

constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A run of decimal digits; values too large for 64 bits saturate. Nothing when text is empty or
// holds anything else.
std::optional<uint64_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Saturation: once value exceeds (max - digit) / 10, the next step would overflow, so value
    // pins at the 64-bit maximum. It stays there for every later digit, because the maximum is
    // always above that bound.
    value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
  }
  return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded, by adding 32 ('B' becomes 'b'); every other byte must match
    // exactly.
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

RequestedRange ParseRange(std::string_view header, uint64_t size) {
  header = Trim(header);
  size_t equals = header.find('=');
  // The unit is the trimmed text before the first '='. A value without '=', or with any unit other
  // than bytes, gives the whole file.
  if (equals == std::string_view::npos ||
      !EqualsIgnoringCase(Trim(header.substr(0, equals)), "bytes")) {
    return {};
  }
  std::string_view spec = Trim(header.substr(equals + 1));
  if (spec.find(',') != std::string_view::npos) return {};
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view firstText = Trim(spec.substr(0, dash));
  std::string_view lastText = Trim(spec.substr(dash + 1));
  constexpr RequestedRange kUnsatisfiable{RequestedRange::Kind::unsatisfiable, 0, 0};

  if (firstText.empty()) {  // a suffix: the last bytes
    std::optional<uint64_t> suffix = Number(lastText);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    // With size 1000, "-300" gives 700 to 999, and "-5000" is cut to 0 to 999.
    return {RequestedRange::Kind::part, *suffix >= size ? 0 : size - *suffix, size - 1};
  }
  std::optional<uint64_t> first = Number(firstText);
  if (!first) return {};
  uint64_t last = kHuge;
  if (!lastText.empty()) {
    std::optional<uint64_t> given = Number(lastText);
    // FIRST after LAST is checked before the size, so "bytes=900-100" gives the whole file even
    // when 900 lies past the end.
    if (!given || *given < *first) return {};
    last = *given;
  }
  if (*first >= size) return kUnsatisfiable;
  // An open or too-large LAST is cut to size - 1: with size 500, "bytes=100-" gives 100 to 499.
  // Here size is above first, so size - 1 cannot wrap.
  return {RequestedRange::Kind::part, *first, last >= size ? size - 1 : last};
}

bool NoneMatchHolds(std::string_view ifNoneMatch, std::string_view etag) {
  auto opaque = [](std::string_view tag) {
    tag = Trim(tag);
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    return tag;
  };
  // "*" matches only as the whole trimmed value, not as one element of a list.
  if (Trim(ifNoneMatch) == "*") return true;
  std::string_view wanted = opaque(etag);
  while (!ifNoneMatch.empty()) {
    size_t comma = ifNoneMatch.find(',');
    // Each comma-separated element is compared after trimming and dropping W/, with its quotes
    // kept, so W/"a" matches "a". An empty value never enters the loop and gives false.
    if (opaque(ifNoneMatch.substr(0, comma)) == wanted) return true;
    if (comma == std::string_view::npos) break;
    ifNoneMatch.remove_prefix(comma + 1);
  }
  return false;
}

bool IsUsableHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    // A close at index 1 is "[]", an empty address.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      bool hex = IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
    // Clearing name makes the letter check below skip bracketed hosts.
    name = {};
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !IsDigit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  // Rejects a bare port such as ":80".
  if (host.front() != '[' && name.empty()) return false;
  if (port.size() > 5) return false;
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace airtrove
