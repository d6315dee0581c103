#include "app/arguments.h"

#include <array>

#include "util/text.h"

namespace airtrove {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789abcdef";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The value of count hex digits at text[at], or -1 when they are not all there.
long HexNumber(std::u16string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < count; ++i) {
    int digit = HexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool PassesUnescaped(char16_t c) {
  return c == u' ' || c == u'_' || c == u'-' || c == u'/' || c == u'\\' || c == u':' ||
         c == u'.' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'z');
}

}  // namespace

std::u16string EscapeArgument(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (char16_t c : text) {
    if (PassesUnescaped(c)) {
      escaped += c;
      continue;
    }
    escaped += u'%';
    if (c > 0xFF) {
      escaped += u'u';
      escaped += kHexDigits[(c >> 12) & 0xF];
      escaped += kHexDigits[(c >> 8) & 0xF];
    }
    escaped += kHexDigits[(c >> 4) & 0xF];
    escaped += kHexDigits[c & 0xF];
  }
  return escaped;
}

std::u16string UnescapeArgument(std::u16string_view text) {
  std::u16string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    long code = -1;
    if (text[i] == u'%') {
      if ((code = HexNumber(text, i + 1, 2)) >= 0) {
        i += 2;
      } else if (i + 1 < text.size() && text[i + 1] == u'u' &&
                 (code = HexNumber(text, i + 2, 4)) >= 0) {
        i += 5;
      }
    }
    if (code < 0) {
      plain += text[i];
      continue;
    }
    if (code == 0) break;
    plain += static_cast<char16_t>(code);
  }
  return plain;
}

std::u16string ArgumentText(const JobSettings& job) {
  std::u16string text;
  for (const std::u16string* setting :
       {&job.webpage, &job.afterText, &job.beforeText, &job.title, &job.directory}) {
    if (!text.empty()) text += u' ';
    text += u'"';
    text += EscapeArgument(*setting);
    text += u'"';
  }
  return text;
}

JobSettings SettingsFromArguments(int argc, const char* const* argv) {
  auto argument = [&](int index) {
    return index < argc && argv[index] != nullptr ? UnescapeArgument(ToWide(argv[index]))
                                                  : std::u16string();
  };
  return {argument(1), argument(2), argument(3), argument(4), argument(5)};
}

bool SettingsComplete(const JobSettings& job) {
  return !job.webpage.empty() && (!job.afterText.empty() || !job.beforeText.empty()) &&
         !job.title.empty() && !job.directory.empty();
}

std::string CommandLineError(int argc, const char* const* argv) {
  if (argc > 6) return std::to_string(argc - 1) + " arguments given, 5 expected";
  if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-') return {};
  std::string option = argv[1];
  if (option == "--help" || option == "--version") return option + " takes no other argument";
  return "unknown option " + option;
}

std::string SettingsError(int argc, const JobSettings& job) {
  static constexpr std::array<const char*, 5> kNames{"WEBPAGE", "AFTER-TEXT", "BEFORE-TEXT",
                                                      "TITLE", "DIRECTORY"};
  size_t given = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
  if (given < kNames.size()) {
    std::string names = kNames[given];
    for (size_t i = given + 1; i < kNames.size(); ++i) {
      names += i + 1 == kNames.size() ? " and " : ", ";
      names += kNames[i];
    }
    return names + (given + 1 == kNames.size() ? " is missing" : " are missing");
  }
  if (job.webpage.empty()) return "WEBPAGE is empty";
  if (job.afterText.empty() && job.beforeText.empty()) {
    return "AFTER-TEXT and BEFORE-TEXT are both empty";
  }
  if (job.title.empty()) return "TITLE is empty";
  if (job.directory.empty()) return "DIRECTORY is empty";
  return {};
}

}  // namespace airtrove
