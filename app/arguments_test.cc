/*
 * Tests the command-line readers. It checks that ArgumentText's quoted output splits back into the
 * same five settings, and that missing and extra positional arguments are handled. It also covers
 * which settings SettingsComplete accepts, including titles with a ".." part, and that
 * TakeJobOptions removes --length and --mp3 from any position, with the error each bad value
 * gives.
 */
#include "app/arguments.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "util/text.h"

namespace airtrove {
namespace {

TEST(ArgumentText, ReadsBackToTheSameSettings) {
  // The settings hold characters that need escaping: '&', '?', '#', quotes and '%', non-ASCII text
  // up to a character outside the basic plane, and one empty marker.
  const JobSettings job{u"http://radio.example/listen?show=7&day=mon#top", u"program) \"today\"",
                        u"", u"My \"Show\" 100% caf\u00e9 \u0100 \u20ac \U0001F4FB",
                        u"/home/me/Podcasts/"};
  std::u16string text = ArgumentText(job);
  EXPECT_NE(text.find(u" \"\" "), std::u16string::npos);  // the empty marker: two adjacent quotes

  // The shell (or a launcher) splits the text at the quotes; each piece goes through argv.
  std::vector<std::string> pieces{"airtrove"};
  std::string narrow = ToNarrow(text);
  // Each piece is the text between one quote and the next. The split therefore works only if no
  // raw '"' is left inside a setting; an unmatched quote fails the ASSERT.
  for (size_t open = narrow.find('"'); open != std::string::npos;) {
    size_t close = narrow.find('"', open + 1);
    ASSERT_NE(close, std::string::npos);
    pieces.push_back(narrow.substr(open + 1, close - open - 1));
    open = narrow.find('"', close + 1);
  }
  ASSERT_EQ(pieces.size(), 6u);
  std::vector<const char*> argv;
  // The pointers stay valid because pieces is not changed after this point.
  for (const std::string& piece : pieces) argv.push_back(piece.c_str());
  JobSettings back = SettingsFromArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(back.webpage, job.webpage);
  EXPECT_EQ(back.afterText, job.afterText);
  EXPECT_EQ(back.beforeText, job.beforeText);
  EXPECT_EQ(back.title, job.title);
  EXPECT_EQ(back.directory, job.directory);
  // '?' and '=' are written as '%' followed by two lowercase hexadecimal digits.
  EXPECT_EQ(ToNarrow(EscapeArgument(u"a?b=c")), "a%3fb%3dc");
}

TEST(SettingsFromArguments, MissingArgumentsAreEmptyAndExtraOnesIgnored) {
  // "%41" shows that unescaping happens, since it reads back as "A".
  const char* few[] = {"airtrove", "http://x/", "%41"};
  JobSettings job = SettingsFromArguments(3, few);
  EXPECT_EQ(job.webpage, u"http://x/");
  EXPECT_EQ(job.afterText, u"A");
  EXPECT_EQ(job.title, u"");
  const char* many[] = {"airtrove", "1", "2", "3", "4", "5", "6"};
  // With seven entries the sixth setting, "6", is ignored and DIRECTORY stays "5".
  EXPECT_EQ(SettingsFromArguments(7, many).directory, u"5");
}

TEST(SettingsComplete, NeedsPageTitleAndFolder) {
  struct Row {
    JobSettings job;
    bool complete;
  };
  const std::array<Row, 9> rows{{
      {{u"p", u"a", u"b", u"t", u"d"}, true},
      {{u"p", u"a", u"", u"t", u"d"}, true},
      {{u"p", u"", u"b", u"t", u"d"}, true},
      {{u" ", u" ", u"", u" ", u" "}, true},  // spaces are not empty
      // Without markers the address is the source itself, whatever its path.
      {{u"https://tracker.example/e/123", u"", u"", u"t", u"d"}, true},
      {{u"http://r/prog.M3U8?x", u"", u"", u"t", u"d"}, true},
      {{u"", u"a", u"b", u"t", u"d"}, false},
      {{u"p", u"a", u"b", u"", u"d"}, false},
      {{u"p", u"a", u"b", u"t", u""}, false},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.job.webpage + u"|" + row.job.afterText + u"|" + row.job.beforeText +
                          u"|" + row.job.title + u"|" + row.job.directory));
    EXPECT_EQ(SettingsComplete(row.job), row.complete);
  }
}

TEST(SettingsComplete, ATitleMayNotLeadOutOfTheFolder) {
  // In each title ".." is a whole path part, set apart by '/' or '\\', or standing alone.
  for (std::u16string_view title : {u"../escape", u"a/../../b", u"a\\..\\b", u".."}) {
    SCOPED_TRACE(ToNarrow(title));
    JobSettings job{u"p", u"a", u"", std::u16string(title), u"d"};
    EXPECT_FALSE(SettingsComplete(job));
    // An argc of 6 means all five settings were given, so SettingsError skips the missing-count
    // text and reaches the title check.
    EXPECT_EQ(SettingsError(6, job), "TITLE " + ToNarrow(title) +
                                         " names a file outside DIRECTORY: it may not hold a "
                                         "\"..\" part");
  }
  // ".." inside a longer part is not a parent reference, and neither is "..."; a '/' alone is
  // allowed.
  for (std::u16string_view title : {u"a..b", u"..x", u"x..", u"News/Today", u"..."}) {
    SCOPED_TRACE(ToNarrow(title));
    EXPECT_TRUE(SettingsComplete({u"p", u"a", u"", std::u16string(title), u"d"}));
  }
}

TEST(TakeJobOptions, TakesTheLengthAndMp3WhereverTheyStand) {
  struct Row {
    std::vector<std::string> argv;
    std::vector<std::string> rest;
    int64_t seconds;
    std::string error;
    bool mp3Only = false;
  };
  const std::vector<std::string> kFive{"p", "a", "b", "t", "d"};
  // Builds argv as the program's name, then the options before, the five settings, and the options
  // after, so each row also tests where an option stands.
  auto with = [&](std::vector<std::string> before, std::vector<std::string> after) {
    std::vector<std::string> argv{"airtrove"};
    argv.insert(argv.end(), before.begin(), before.end());
    argv.insert(argv.end(), kFive.begin(), kFive.end());
    argv.insert(argv.end(), after.begin(), after.end());
    return argv;
  };
  std::vector<std::string> plain = with({}, {});
  const std::array<Row, 13> rows{{
      {with({"--length", "1h30m"}, {}), plain, 5400, ""},
      {with({"--mp3"}, {}), plain, 0, "", true},
      {with({"--length=1h", "--mp3=yes"}, {}), plain, 3600, "", true},
      {with({}, {"--mp3=no"}), plain, 0, ""},
      {with({"--mp3="}, {}), plain, 0, ""},  // a job file without MP3
      {with({"--mp3=always"}, {}), plain, 0, "--mp3 takes yes or no, not 'always'"},
      {with({"--mp3x"}, {}), with({"--mp3x"}, {}), 0, ""},  // no such option: left for the usage
      {with({}, {"--length", "45s"}), plain, 45, ""},
      {with({"--length=90m"}, {}), plain, 5400, ""},
      {with({"--length="}, {}), plain, 0, ""},  // a job file without LENGTH
      {plain, plain, 0, ""},
      {with({"--length", "ten"}, {}), plain, 0,
       "--length wants a length such as 90m, 1h30m, 45s or 5400, not 'ten'"},
      {with({}, {"--length"}), plain, 0, "--length needs a value, such as 90m, 1h30m, 45s or 5400"},
  }};
  for (const Row& row : rows) {
    std::vector<char*> argv;
    // const_cast only fits the char** parameter; TakeJobOptions reads the strings and never writes
    // through the pointers.
    for (const std::string& argument : row.argv)
      argv.push_back(const_cast<char*>(argument.c_str()));
    JobOptions option = TakeJobOptions(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> rest(option.arguments.begin(), option.arguments.end());
    SCOPED_TRACE(row.argv[1]);
    EXPECT_EQ(rest, row.rest);
    EXPECT_EQ(option.seconds, row.seconds);
    EXPECT_EQ(option.error, row.error);
    EXPECT_EQ(option.mp3Only, row.mp3Only);
  }
}

}  // namespace
}  // namespace airtrove
