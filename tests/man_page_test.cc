// The man page and `airtrove --help` tell the same story: every option, argument name, signal and
// exit code of the usage is in the man page, and the man page is well-formed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/support.h"

namespace airtrove::testing {
namespace {

using ::testing::HasSubstr;

const std::string kManPage = std::string(AIRTROVE_SOURCE_DIR) + "/packaging/airtrove.1";

// The man page's source as plain text: font changes dropped, escapes written as the characters
// they stand for, one space for each run of white space.
std::string PlainText(const std::string& roff) {
  std::string text = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\\(dq)"), "\"");
  text = std::regex_replace(text, std::regex(R"(\\\(aq)"), "'");
  text = std::regex_replace(text, std::regex(R"(\\e)"), "\\");
  // Macro names at the start of a line (".TP", ".B ") carry no words of the page.
  text = std::regex_replace(text, std::regex(R"((^|\n)\.[A-Za-z]+ ?)"), "$1");
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text of the man page section named title, up to the next section.
std::string Section(const std::string& roff, const std::string& title) {
  size_t start = roff.find("\n.SH " + title + "\n");
  if (start == std::string::npos) return {};
  start += title.size() + 6;
  size_t end = roff.find("\n.SH ", start);
  return roff.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class ManPage : public ::testing::Test {
 protected:
  void SetUp() override {
    roff_ = ReadFile(kManPage);
    ASSERT_FALSE(roff_.empty());
    RunResult help = RunToEnd({BinaryPath("airtrove"), "--help"});
    ASSERT_EQ(help.exitCode, 0);
    usage_ = help.out;
  }
  std::string roff_, usage_;
};

TEST_F(ManPage, NamesEveryOptionArgumentAndSignalOfTheUsage) {
  const std::string page = PlainText(roff_);
  const std::string synopsis = PlainText(Section(roff_, "SYNOPSIS"));
  EXPECT_THAT(synopsis, HasSubstr("airtrove WEBPAGE AFTER-TEXT BEFORE-TEXT TITLE DIRECTORY"));
  std::set<std::string> options;
  const std::regex option(R"(--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(usage_.begin(), usage_.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  EXPECT_TRUE(options.count("--help") && options.count("--version"));
  for (const std::string& name : options) {
    SCOPED_TRACE(name);
    EXPECT_THAT(synopsis, HasSubstr(name));
    EXPECT_THAT(PlainText(Section(roff_, "OPTIONS")), HasSubstr(name));
  }
  for (const char* word : {"SIGINT", "SIGTERM", "SIGHUP", "* aborted by", "%25", "%u", "\\%",
                           "1h30m", "--length=", "#EXT-X-ENDLIST"}) {
    SCOPED_TRACE(word);
    EXPECT_THAT(usage_, HasSubstr(word));
    EXPECT_THAT(page, HasSubstr(word));
  }
}

TEST_F(ManPage, NamesTheKindsOfSourceOfTheUsage) {
  // The usage names each kind of link by its extension (".m3u8", "(.m3u"); the man page names the
  // same ones, and neither leaves one out.
  std::set<std::string> extensions;
  const std::regex extension(R"((?:^|[ (])(\.[a-z][a-z0-9]*)\b)");
  for (auto it = std::sregex_iterator(usage_.begin(), usage_.end(), extension);
       it != std::sregex_iterator(); ++it) {
    extensions.insert((*it)[1]);
  }
  EXPECT_EQ(extensions, (std::set<std::string>{".aac", ".m3u", ".m3u8", ".m4a", ".mp3", ".oga",
                                               ".ogg", ".opus", ".pls", ".ram"}));
  const std::string description = PlainText(Section(roff_, "DESCRIPTION"));
  for (const std::string& name : extensions) {
    SCOPED_TRACE(name);
    // The name as a word of its own: ".m3u8" does not name ".m3u".
    const std::regex word("(^|[^a-z0-9])\\" + name + "($|[^a-z0-9])");
    EXPECT_TRUE(std::regex_search(description, word));
  }
  // A stream's own address needs no markers: both say how to give them empty.
  EXPECT_THAT(usage_, HasSubstr("both markers may be ''"));
  EXPECT_THAT(description, HasSubstr("both markers may be empty"));
}

TEST_F(ManPage, ExitCodesMatchTheUsageOneByOne) {
  // The usage lists "  N  what it means"; the man page has a tagged paragraph for each code.
  std::map<std::string, std::string> fromUsage;
  const std::regex usageLine(R"(\n  ([0-9]+)  ([^\n]+))");
  for (auto it = std::sregex_iterator(usage_.begin(), usage_.end(), usageLine);
       it != std::sregex_iterator(); ++it) {
    fromUsage[(*it)[1]] = (*it)[2];
  }
  std::map<std::string, std::string> fromPage;
  const std::string section = Section(roff_, "EXIT STATUS");
  const std::regex pageItem(R"(\.TP\n\.B ([0-9]+)\n((?:[^.][^\n]*\n?)+))");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), pageItem);
       it != std::sregex_iterator(); ++it) {
    fromPage[(*it)[1]] = PlainText((*it)[2]);
  }
  ASSERT_FALSE(fromUsage.empty()) << usage_;
  std::set<std::string> usageCodes, pageCodes;
  for (const auto& [code, text] : fromUsage) usageCodes.insert(code);
  for (const auto& [code, text] : fromPage) pageCodes.insert(code);
  EXPECT_EQ(usageCodes, pageCodes);
  for (const auto& [code, text] : fromUsage) {
    SCOPED_TRACE(code);
    EXPECT_THAT(Lower(fromPage[code]), HasSubstr(Lower(text)));
  }
}

TEST_F(ManPage, FormatsWithoutWarnings) {
  RunResult groff = RunToEnd({"/usr/bin/groff", "-man", "-ww", "-z", "-Tutf8", kManPage});
  EXPECT_EQ(groff.exitCode, 0);
  EXPECT_EQ(groff.err, "");
}

}  // namespace
}  // namespace airtrove::testing
