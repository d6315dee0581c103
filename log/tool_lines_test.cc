#include "log/tool_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "util/text.h"

namespace airtrove {
namespace {

// What the tools wrote, pump by pump, and what the log shows of it, entry by entry: an entry for
// each pump that gives lines, and the last for the tool's end when it gives any.
TEST(ToolLines, DropsTerminalSequencesAndLogsRedrawnLinesOnce) {
  struct Row {
    const char* name;
    std::vector<std::string> pumps;
    std::vector<std::string> logged;
  };
  const std::array rows{
      // LAME 3.100 "-h -V9 -c --nohist in.wav out.mp3", standard error on a pipe (the middle
      // redraws left out): its progress line redrawn after carriage returns.
      Row{"lame",
          {"LAME 3.100 64bits (http://lame.sf.net)\nResampling:  input 44.1 kHz  output 22.05 "
           "kHz\n",
           "Encoding as 22.05 kHz j-stereo MPEG-2 Layer III VBR(q=6.47451)\n\r    Frame          |"
           "  CPU time/estim | REAL time/estim | play/CPU |    ETA \n     0/       ( 0%)|    0:00/"
           "     :  |    0:00/     :  |         x|     :  \r\r     0/768    ( 0%)|    0:00/    "
           "0:00|    0:00/    0:00|   0.0000x|    0:00 \r   100/768    (13%)|    0:00/    0:00|    "
           "0:00/    0:00|   210.90x|    0:00 \r",
           "   700/768    (91%)|    0:00/    0:00|    0:00/    0:00|   227.10x|    0:00 \r   "
           "768/768   (100%)|    0:00/    0:00|    0:00/    0:00|   227.66x|    0:00 \nWriting "
           "LAME Tag...done\nReplayGain: +5.4dB\n"},
          {"LAME 3.100 64bits (http://lame.sf.net)\nResampling:  input 44.1 kHz  output 22.05 kHz",
           "Encoding as 22.05 kHz j-stereo MPEG-2 Layer III VBR(q=6.47451)\n    Frame          |"
           "  CPU time/estim | REAL time/estim | play/CPU |    ETA\n   100/768    (13%)|    0:00/"
           "    0:00|    0:00/    0:00|   210.90x|    0:00",
           "   768/768   (100%)|    0:00/    0:00|    0:00/    0:00|   227.66x|    0:00\nWriting "
           "LAME Tag...done\nReplayGain: +5.4dB"}},
      // LAME with its histogram, which it draws with the terminal's erase-line and cursor-up.
      Row{"lame histogram",
          {"x|     :  \r\n  8 [0] \x1b[K\n 16 [0] \x1b[K\n00:20-----\x1b[K\n   kbps      %     "
           "%\x1b[K\n    0.0           \x1b[K\x1b[A\x1b[A\x1b[A\r     0/768    ( 0%)|   0.0000x|"
           "    0:00 \n"},
          {"x|     :\n  8 [0]\n 16 [0]\n00:20-----\n   kbps      %     %\n     0/768    ( 0%)|"
           "   0.0000x|    0:00"}},
      // MPlayer "-slave -dumpfile ... -dumpstream rtsp://..." ended by SIGTERM: its progress
      // redrawn after each packet, empty lines around its messages.
      Row{"mplayer capture",
          {"Cache size set to 640 KBytes\ndump: 4096 bytes written\rdump: 8192 bytes written\r",
           "dump: 12288 bytes written\r", "dump: 16384 bytes written\r",
           "\n\n\nMPlayer interrupted by signal 15 in module: dumpstream\nrtsp: read error.\ndump: "
           "16384 bytes written\r\ndump: 16384 bytes written to 'dumped.rm'.\nCore dumped ;)\n\n"
           "Exiting... (End of file)\n"},
          {"Cache size set to 640 KBytes\ndump: 8192 bytes written",
           "dump: 16384 bytes written\nMPlayer interrupted by signal 15 in module: dumpstream\n"
           "rtsp: read error.\ndump: 16384 bytes written\ndump: 16384 bytes written to "
           "'dumped.rm'.\nCore dumped ;)\nExiting... (End of file)"}},
      // MPlayer "-slave -quiet" decoding: nothing is redrawn, the empty lines go.
      Row{"mplayer decode",
          {"Failed to open LIRC support. You will not be able to use your remote control.\n\n"
           "Playing in.wav.\n",
           "Starting playback...\n\n\nExiting... (End of file)\n"},
          {"Failed to open LIRC support. You will not be able to use your remote control.\nPlaying "
           "in.wav.",
           "Starting playback...\nExiting... (End of file)"}},
      Row{"sequences cut between pumps",
          {"a\x1b", "[0;3", "1mred\x1b[0m b\x1b]0;a ti",
           "tle\x07"
           "c\x1b]2;t\x1b",
           "\\d\n"},
          {"a", "red b", "c", "d"}},
      Row{"other sequences",
          {"\x1b(Bcharset \x1b"
           "7saved\x1b"
           "8 \x1bPq#0;2;0;0;0\x1b\\dcs \x1b_apc\x1b\\ \x1b^pm\x1b\\ \x1bXsos\x1b\\end\n"},
          {"charset saved dcs   end"}},
      // As UTF-8: C1 controls, the 8-bit forms of CSI and OSC among them.
      Row{"c1 controls",
          {"\xc2\x9b"
           "1mbold\xc2\x9b"
           "0m \xc2\x9d"
           "0;title\xc2\x9c"
           "caf\xc3\xa9\xc2\x85!\n"},
          {"bold caf\xc3\xa9!"}},
      Row{"other control characters",
          {"bell\x07, delete\x7f, form feed\x0c, tab\tkept, 12%\b\b\b34%\n"},
          {"bell, delete, form feed, tab\tkept, 34%"}},
      // A string left open ends at the line's end; a CSI ends at a byte it cannot hold.
      Row{"broken sequences",
          {"\x1b]0;never ended\nnext line\n\x1b[12\nafter\n"},
          {"next line\nafter"}},
      Row{"line ended in another pump",
          {"half a li", "ne\n", "whole\n"},
          {"half a li", "ne", "whole"}},
      Row{"line written in pieces, then redrawn",
          {"Connecting", " ...\r50%\r", "\n"},
          {"Connecting", "50%"}},
      Row{"windows line ends", {"abc", "def\r\nghi\r\n"}, {"abc", "def\nghi"}},
      Row{"carriage return before a line feed in the next pump",
          {"50%\r", "\n100%\r", "\n"},
          {"50%", "100%"}},
      Row{"open line at the end", {"last words"}, {"last words"}},
      Row{"redrawn line at the end", {"10%\r20%\r", "30%\r40%"}, {"20%", "40%"}},
      Row{"blank lines", {"  \n\t\n \r \n"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ToolLines lines;
    std::vector<std::string> logged;
    for (const std::string& pump : row.pumps) {
      std::u16string entry = TakeToolLines(lines, ToWide(pump));
      if (!entry.empty()) logged.push_back(ToNarrow(entry));
    }
    std::u16string end = EndToolLines(lines);
    if (!end.empty()) logged.push_back(ToNarrow(end));
    EXPECT_EQ(logged, row.logged);
  }
}

TEST(ToolLines, ALineWithoutEndIsCutAtTheBound) {
  ToolLines lines;
  std::u16string flood(kMaxToolLine + 10, u'x');
  EXPECT_EQ(TakeToolLines(lines, flood),
            std::u16string(kMaxToolLine, u'x') + u"\n" + std::u16string(10, u'x'));
  EXPECT_EQ(lines.segment.size(), 10u);
}

}  // namespace
}  // namespace airtrove
