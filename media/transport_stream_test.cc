#include "media/transport_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "media/media_test_fixture.h"

namespace airtrove {
namespace {

using testing::Exactly;
using testing::ExpectFacts;
using testing::Fixture;
using testing::RandomBytes;
using testing::Row;

// The packets of ts on one PID alone: without the program tables, only the frames tell.
std::string OnlyPid(const std::string& ts, int pid) {
  std::string kept;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    int packetPid = (static_cast<unsigned char>(ts[at + 1]) & 0x1f) << 8 |
                    static_cast<unsigned char>(ts[at + 2]);
    if (packetPid == pid) kept += ts.substr(at, 188);
  }
  return kept;
}

TEST(TransportStreamFacts, CountsTheAudioFramesAndFindsAGapInTheTimestamps) {
  const std::string ts = Fixture("ffmpeg.ts");
  std::string lostSync = ts;
  lostSync[188 * 10] = 'x';
  const std::array<Row, 6> rows{{
      {"ffmpeg's AAC in MPEG-TS", ts, u"", Exactly(1.088), 1.088},
      {"ffmpeg's capture of an HLS programme with a segment missing", Fixture("hls_gap.ts"),
       u"has a gap", Exactly(2.048), 3.072},
      {"the last packet cut off", ts.substr(0, ts.size() - 100), u"", {0.5, 1.088}, {}},
      {"a packet without sync", lostSync, u"damaged", {0.0, 1.088}, {}},
      {"no audio packets (the program tables only)", ts.substr(0, 2 * 188), u"no audio", Exactly(0),
       -1},
      {"110 random bytes", RandomBytes(110), u"not an MPEG transport stream", Exactly(0), -1},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectFacts(TransportStreamFacts(row.bytes), row);
  }
}

TEST(TransportStreamFacts, TheCodecFromTheProgramMapOrElseFromTheFrames) {
  struct CodecRow {
    const char* name;
    std::string bytes;
    Codec codec;
  };
  const std::string aac = Fixture("ffmpeg.ts");  // stream type 0x0f
  const std::string mp3 = Fixture("mp3.ts");     // stream type 0x04 (MPEG-2 audio)
  // ffmpeg writes the audio on PID 0x100, the program map on 0x1000.
  const std::array<CodecRow, 4> rows{{
      {"AAC", aac, Codec::aac},
      {"MPEG audio", mp3, Codec::mp3},
      {"AAC without program tables", OnlyPid(aac, 0x100), Codec::aac},
      {"MPEG audio without program tables", OnlyPid(mp3, 0x100), Codec::mp3},
  }};
  for (const CodecRow& row : rows) {
    SCOPED_TRACE(row.name);
    MediaFacts facts = TransportStreamFacts(row.bytes);
    EXPECT_EQ(ToNarrow(facts.problem), "");
    EXPECT_EQ(facts.codec, row.codec);
    EXPECT_GT(facts.seconds, 0.9);
  }
  // The tables are gone, the audio is the same.
  EXPECT_EQ(TransportStreamFacts(OnlyPid(aac, 0x100)).audioBytes,
            TransportStreamFacts(aac).audioBytes);
  // A program map that names another type leaves the codec to the frames.
  std::string mp3CalledVideo = mp3;
  int renamed = 0;
  for (size_t at = 0; at + 188 <= mp3CalledVideo.size(); at += 188) {
    // The first packet of a section on PID 0x1000.
    if (mp3CalledVideo.compare(at + 1, 2, std::string("\x50\x00", 2)) != 0) continue;
    size_t entry = mp3CalledVideo.find(std::string("\x04\xe1\x00", 3), at);
    ASSERT_LT(entry, at + 188);
    mp3CalledVideo[entry] = 0x1b;
    ++renamed;
  }
  ASSERT_GT(renamed, 0);
  EXPECT_EQ(TransportStreamFacts(mp3CalledVideo).codec, Codec::mp3);
}

}  // namespace
}  // namespace airtrove
