// Listing the files of a folder that match a wildcard pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace airtrove {

struct FoundFile {
  std::u16string name;   // as listed, without folder
  std::string diskName;  // the same name's bytes as they are on disk (name may hold U+FFFD)
  bool isDirectory = false;
};

/// text with each character replaced by its simple upper-case mapping: two texts that differ only
/// in letter case give the same result.
std::u16string FoldCase(std::u16string_view text);

/// True when name matches pattern: '?' stands for exactly one character, '*' for any run of
/// characters, every other character (brackets included) for itself; letter case is not
/// significant (each character compared after its simple upper-case mapping).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);

/// The entries matching pattern, whose last part after '/' holds the wildcards and whose folder
/// part (the current folder when there is none) is taken literally. Delivered in ascending name
/// order without letter case, equal names by their bytes, so that names that differ only in a date
/// stamp come oldest first. Empty when the folder cannot be read or nothing matches.
std::vector<FoundFile> FindFiles(std::u16string_view pattern);

}  // namespace airtrove
