/*
 * Lists the entries of a folder that match a wildcard, comparing without letter case. Fold maps
 * one UTF-16 unit to upper case; WildcardMatch applies it to each character it compares, and
 * FoldCase applies it to whole names to build sort keys. FindFiles splits the pattern at its last
 * '/', lists that folder through the platform layer, keeps the matching names, and sorts them by
 * folded name and then by their bytes on disk.
 */
#include "util/find_files.h"

#include <algorithm>

#include "platform/environment.h"
#include "platform/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

char16_t Fold(char16_t c) {
  // ASCII is mapped here without calling the platform.
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c;
  // Surrogate halves stay unchanged, so characters beyond the BMP are compared as they are.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  char32_t upper = platform::SimpleUpperCase(c);
  // An upper case outside the BMP would need two units, so the character is kept as it is.
  return upper < 0x10000 ? static_cast<char16_t>(upper) : c;
}

}  // namespace

std::u16string FoldCase(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = Fold(c);
  return folded;
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0;
  // The position of the last '*' and the name position it began at, used to backtrack when a later
  // character fails.
  size_t starPattern = std::u16string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p, ++n;
    } else if (starPattern != std::u16string_view::npos) {
      // Backtracking lets the '*' take one more character: with "a*c" against "abc", 'c' fails on
      // 'b', the star takes 'b', and then 'c' matches.
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::vector<FoundFile> FindFiles(std::u16string_view pattern) {
  size_t slash = pattern.rfind(u'/');
  // A pattern such as "/x" gives the folder "/" and not an empty path.
  std::string folder = slash == std::u16string_view::npos
                           ? std::string(".")
                           : (slash == 0 ? std::string("/") : ToNarrow(pattern.substr(0, slash)));
  std::u16string_view namePattern =
      slash == std::u16string_view::npos ? pattern : pattern.substr(slash + 1);

  std::vector<platform::DirectoryEntry> entries;
  // An unreadable folder gives an empty list, the same result as no match.
  if (!platform::ListDirectory(folder, entries)) return {};

  struct Match {
    std::u16string key;  // the name folded to upper case: the listing order
    FoundFile file;      // its name on disk gives the order of names equal without case
  };
  std::vector<Match> matches;
  for (platform::DirectoryEntry& entry : entries) {
    std::u16string name = ToWide(entry.name);
    if (!WildcardMatch(namePattern, name)) continue;
    matches.push_back(
        {FoldCase(name), {std::move(name), std::move(entry.name), entry.isDirectory}});
  }
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    // Names equal without case are ordered by their bytes, so the order does not depend on the
    // listing.
    return a.key != b.key ? a.key < b.key : a.file.diskName < b.file.diskName;
  });

  std::vector<FoundFile> found;
  found.reserve(matches.size());
  for (Match& match : matches) found.push_back(std::move(match.file));
  return found;
}

}  // namespace airtrove
