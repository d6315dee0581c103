/*
 * Splits addresses into scheme, authority, path, query and fragment by cutting them off in a fixed
 * order, and rebuilds them. ResolveUrl combines a reference with a base by merging paths and
 * removing dot segments. The other functions find a path's lower-case extension, test the scheme
 * of UTF-16 addresses, percent-encode an address for a request, and split a stream address into
 * its base and a "start=" parameter.
 */
#include "source/url.h"

#include <algorithm>
#include <vector>

#include "util/text.h"

namespace airtrove {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeCharacter(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/// Whether text is a scheme: a letter, then letters, digits, "+", "-" or ".".
bool IsScheme(std::string_view text) {
  return !text.empty() && IsAsciiLetter(text[0]) &&
         std::all_of(text.begin(), text.end(), IsSchemeCharacter);
}

/// RFC 3986 section 5.2.4: path without its "." and ".." segments.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  // Each turn removes or moves one segment from the front of input. For "/a/b/../c", output gets
  // "/a" and then "/b". Then "/../c" becomes "/c" and output is cut back to "/a", and last "/c" is
  // appended, giving "/a/c".
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? "/" : input.substr(3);
      size_t slash = output.rfind('/');
      output.resize(slash == kNone ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 so that a leading "/" belongs to the segment copied. One "/name"
      // piece moves to output per turn.
      size_t end = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

/// RFC 3986 section 5.2.3: a relative path put in the place of the base path's last segment.
std::string MergePaths(const UrlParts& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  size_t slash = base.path.rfind('/');
  // A base path without any slash is replaced whole by the reference's path.
  if (slash == kNone) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

// The scheme of an address in lower case, with its "://" ("rtsp://"); empty when there is none.
std::string SchemeOf(std::u16string_view url) {
  size_t end = url.find(u"://");
  if (end == std::u16string_view::npos) return {};
  return LowerAscii(ToNarrow(url.substr(0, end + 3)));
}

// A URL holds printable ASCII only, and no quote or angle bracket, which browsers encode too.
bool SafeInUrl(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F && byte != '"' && byte != '<' && byte != '>';
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  // The fragment is cut first and the query next, so a "?" inside the fragment or a ":" inside the
  // query is never taken for a separator.
  if (size_t hash = url.find('#'); hash != kNone) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (size_t question = url.find('?'); question != kNone) {
    parts.query = url.substr(question + 1);
    url = url.substr(0, question);
  }
  // Text before the first colon is a scheme only if it is a valid scheme. In "a/b:c" the "/" fails
  // that test, so the whole text stays path.
  if (size_t colon = url.find(':'); colon != kNone && IsScheme(url.substr(0, colon))) {
    parts.scheme = url.substr(0, colon);
    url = url.substr(colon + 1);
  }
  if (url.starts_with("//")) {
    size_t slash = url.find('/', 2);
    // The authority runs up to the next "/" or the end, and that "/" stays at the front of the
    // path.
    parts.authority = url.substr(2, slash == kNone ? kNone : slash - 2);
    url = url.substr(slash == kNone ? url.size() : slash);
  }
  parts.path = url;
  return parts;
}

std::string AddressExtension(std::string_view url) {
  std::string_view path = SplitUrl(url).path;
  std::string_view segment = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  size_t dot = segment.rfind('.');
  // ".mp3" alone is a name, not a file of that kind.
  if (dot == kNone || dot == 0) return "";
  std::string extension(segment.substr(dot + 1));
  for (char& c : extension) c = LowerAscii(c);
  return extension;
}

std::string ResolveUrl(std::string_view base, std::string_view reference) {
  UrlParts from = SplitUrl(base);
  UrlParts to = SplitUrl(reference);
  std::string path;
  // A reference with its own scheme or authority keeps its own path with dots removed. The
  // authority is then the reference's, even when it has none.
  if (to.scheme || to.authority) {
    path = RemoveDotSegments(to.path);
  } else {
    // An empty reference path keeps the base path, and the base query unless the reference has its
    // own. The fragment always comes from the reference only.
    if (to.path.empty()) {
      path = from.path;
      if (!to.query) to.query = from.query;
    } else {
      path = RemoveDotSegments(to.path.starts_with('/') ? std::string(to.path)
                                                        : MergePaths(from, to.path));
    }
    // Every reference without scheme or authority takes the base's authority, or none if the base
    // has none.
    to.authority = from.authority;
  }
  if (!to.scheme) to.scheme = from.scheme;
  // RFC 3986 section 5.3: the parts put back together.
  std::string result;
  if (to.scheme) result.append(*to.scheme).append(":");
  if (to.authority) result.append("//").append(*to.authority);
  result.append(path);
  if (to.query) result.append("?").append(*to.query);
  if (to.fragment) result.append("#").append(*to.fragment);
  return result;
}

bool IsFileUrl(std::u16string_view url) {
  // The first colon must be at index 4, after exactly "file" in any case.
  return url.find(u':') == 4 && EqualsNoCase(ToNarrow(url.substr(0, 4)), "file");
}

bool IsHttpAddress(std::u16string_view url) {
  std::string scheme = SchemeOf(url);
  return scheme == "http://" || scheme == "https://";
}

bool IsRtspAddress(std::u16string_view url) { return SchemeOf(url) == "rtsp://"; }

std::string RequestAddress(std::u16string_view url) {
  return PercentEncode(ToNarrow(url), SafeInUrl);
}

StreamQuery SplitQuery(std::u16string_view streamUrl) {
  size_t firstSeparator = std::u16string_view::npos;
  size_t parameterStart = std::u16string_view::npos;
  std::vector<std::u16string_view> parameters;
  for (size_t i = 0; i <= streamUrl.size(); ++i) {
    if (i < streamUrl.size() && streamUrl[i] != u'?' && streamUrl[i] != u'&') continue;
    if (firstSeparator == std::u16string_view::npos) firstSeparator = i;
    if (parameterStart != std::u16string_view::npos) {
      parameters.push_back(streamUrl.substr(parameterStart, i - parameterStart));
    }
    parameterStart = i + 1;
  }
  // With no "?" or "&", firstSeparator stays npos and the whole address is kept. streamStart is
  // "0" unless a parameter sets it.
  StreamQuery query{std::u16string(streamUrl.substr(0, firstSeparator)), u"0"};
  for (std::u16string_view parameter : parameters) {
    // A later "start=" replaces an earlier one.
    if (parameter.starts_with(u"start=")) query.streamStart = parameter.substr(6);
  }
  return query;
}

}  // namespace airtrove
