// What the tests of the media readers share: the files made by the real tools, bytes that are no
// media file, tags, and a row of expected facts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "media/media_facts.h"
#include "tests/support.h"
#include "util/text.h"

namespace airtrove::testing {

/// A file made by the real tools (see testdata/README.md).
inline std::string Fixture(const std::string& name) {
  std::string bytes = ReadFile(std::string(AIRTROVE_SOURCE_DIR) + "/media/testdata/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

/// Bytes that are no media file at all (as a station's error page served under an MP3 name).
inline std::string RandomBytes(size_t count) {
  std::mt19937 generator(110);
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(generator() & 0xff);
  return bytes;
}

/// An ID3v2.4 tag of size bytes of padding (its size is written seven bits a byte).
inline std::string Id3v2Tag(uint32_t size) {
  std::string syncsafe;
  for (int shift = 21; shift >= 0; shift -= 7) {
    syncsafe += static_cast<char>((size >> shift) & 0x7f);
  }
  return "ID3\x04" + std::string(2, '\0') + syncsafe + std::string(size, '\0');
}

/// The range the seconds of a file must lie in.
struct Seconds {
  double least;
  double most;
};
constexpr Seconds Exactly(double seconds) { return {seconds - 0.0005, seconds + 0.0005}; }

/// A file and the facts a reader must find in it.
struct Row {
  const char* name;
  std::string bytes;
  const char16_t* problem;  // u"" for a sound file
  Seconds seconds;
  std::optional<double> announced;  // nothing: not looked at
};

inline void ExpectFacts(const MediaFacts& facts, const Row& row) {
  EXPECT_EQ(ToNarrow(facts.problem), ToNarrow(row.problem));
  EXPECT_GE(facts.seconds, row.seconds.least);
  EXPECT_LE(facts.seconds, row.seconds.most);
  if (row.announced) {
    EXPECT_NEAR(facts.announced, *row.announced, 0.0005);
  }
}

/// Reads from bytes as a file of them is read; reads fail from failAt on.
inline ReadAt ReaderOf(const std::string& bytes, uint64_t failAt = UINT64_MAX) {
  return [&bytes, failAt](uint64_t offset, size_t count) -> std::optional<std::string> {
    if (offset + count > failAt) return std::nullopt;
    if (offset >= bytes.size()) return std::string();
    return bytes.substr(static_cast<size_t>(offset), count);
  };
}

}  // namespace airtrove::testing
