#include "capture/output_check.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "util/text.h"

namespace airtrove {
namespace {

// A canonical 44-byte header: RIFF size, "fmt " chunk of 16 bytes, "data" chunk of dataBytes.
std::string Header(uint32_t riffSize, uint32_t dataBytes) {
  auto le = [](uint32_t value) {
    return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                       static_cast<char>((value >> 16) & 0xff), static_cast<char>(value >> 24)};
  };
  return "RIFF" + le(riffSize) + "WAVEfmt " + le(16) + std::string(16, '\x01') + "data" +
         le(dataBytes);
}

TEST(WavProblem, AcceptsAWholeFileAndNamesACutOrAForeignOne) {
  struct Row {
    const char* name;
    std::string header;
    uint64_t fileSize;
    const char16_t* problem;  // null: none
  };
  const std::string list = "LIST" + std::string("\x04\0\0\0", 4) + "abcd";
  const std::array<Row, 8> rows{{
      {"whole", Header(36 + 1000, 1000), 1044, nullptr},
      {"no audio at all", Header(36, 0), 44, nullptr},
      {"longer than its header says", Header(36 + 1000, 1000), 2000, nullptr},
      {"header claims more (a killed decoder's placeholder)", Header(0x7ffff000 + 36, 0x7ffff000),
       5000, u"cut short"},
      {"data chunk larger than the file", Header(36, 1000), 44, u"cut short"},
      {"a chunk before the data",
       "RIFF" + std::string("\x34\0\0\0", 4) + "WAVE" + list + Header(0, 4).substr(12), 60,
       nullptr},
      {"empty file", "", 0, u"not a WAV file"},
      {"not RIFF", std::string(44, '\0'), 44, u"not a WAV file"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<std::u16string> problem = WavProblem(row.header, row.fileSize);
    if (row.problem == nullptr) {
      EXPECT_FALSE(problem) << ToNarrow(*problem);
    } else {
      EXPECT_EQ(problem.value_or(u"(none)"), row.problem);
    }
  }
}

}  // namespace
}  // namespace airtrove
