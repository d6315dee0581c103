// What the path of a request asks the server for: the index page or one file of the folder.
#pragma once

#include <string>
#include <string_view>

namespace airtrove {

struct RequestedFile {
  enum class Kind { index, file, refused };
  Kind kind = Kind::refused;
  std::string name;  // file: the file name, percent-decoded (the bytes of the name on disk)
  int status = 0;    // refused: the status to answer with, 400 or 404
};

/// The longest file name a request can ask for (the system's limit on one name).
inline constexpr size_t kMaxFileNameBytes = 255;

/// True when name is one that a request can ask for: not empty, at most kMaxFileNameBytes, no "."
/// or "..", and no zero byte, control character, "/" or "\". Any other bytes, UTF-8 or not.
bool IsRequestableName(std::string_view name);

/// Maps a request's path, exactly as received (before its "?", not decoded), to what it asks for.
/// "/" is the index page. "/" and one name is that file of the folder, the name percent-decoded.
/// Nothing else names a file:
/// - 400 when the path does not start with "/", holds a space, a control character or a "%" not
///   followed by two hexadecimal digits, or when a segment decodes to "." or "..", or the name
///   decodes to a zero byte, a control character, "/" or "\";
/// - 404 for more than one segment (the server never looks into a subfolder) and for a name
///   longer than kMaxFileNameBytes.
/// So a file is asked for exactly when the name is IsRequestableName.
/// Whether the name is served at all is for the caller to decide.
RequestedFile ParseRequestPath(std::string_view path);

/// text with every "%" and two hexadecimal digits replaced by the byte they give; nothing
/// changes when a "%" is not followed by two hexadecimal digits: ok is then false.
std::string PercentDecode(std::string_view text, bool& ok);

}  // namespace airtrove
