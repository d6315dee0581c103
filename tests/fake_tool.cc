// A stand-in for MPlayer and LAME in the tests. Linked or copied under the tool's name; reads what
// to do from the file beside it named after itself plus ".script", one command a line, each line
// starting with the use it applies to ("dump", "wav", "ss", "lame" or "*"):
//   print TEXT    write a line to standard output
//   eprint TEXT   write a line to standard error
//   raw HEX       write the bytes given in hexadecimal to standard output, as they are
//   flood N       write N bytes "x" to standard output ("flood forever": until killed)
//   stdin         write how many bytes standard input held, as "stdin N"
//   write N       grow the output file to N bytes at once (a WAV output gets a header that
//                 agrees: N - 44 bytes of silence)
//   short N       a WAV output of N bytes whose header claims far more (a decode cut short)
//   content TEXT  make the output file hold TEXT
//   copy PATH     make the output file a copy of the file at PATH
//   sleep MS      wait
//   nice          append the nice value (on Windows: the priority class) to NAME.nice
//   hang          never end
//   exit N        end with exit code N
//   kill N        end by signal N (on Windows: end at once with exit code 128 + N)
// A LAME output is MP3 frames (MPEG-1 Layer III, 128 kbit/s at 32 kHz: 576 bytes each), so that it
// passes for an encoded episode. With no line for its use it writes 100 bytes of output (LAME: 4
// frames) and exits 0. Every run appends its use
// and arguments (tab-separated) to NAME.log and writes its process id to NAME.pid.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <filesystem>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Run {
  std::string use;
  std::string output;
};

// The WAV name as MPlayer reads "pcm:fast:file=": "\," is a comma, "%N%" counts N bytes.
std::string WavName(const std::string& option) {
  std::string value;
  for (size_t i = 0; i < option.size(); ++i) {
    if (option[i] == '\\' && i + 1 < option.size() && option[i + 1] == ',') continue;
    value += option[i];
  }
  if (!value.empty() && value[0] == '%') {
    size_t end = value.find('%', 1);
    size_t length = std::stoul(value.substr(1, end - 1));
    return value.substr(end + 1, length);
  }
  return value.substr(0, value.find_first_of(":,"));
}

Run Classify(const std::vector<std::string>& args) {
  Run run{"lame", args.empty() ? "" : args.back()};
  bool ss = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-dumpfile" && i + 1 < args.size()) return {"dump", args[i + 1]};
    if (args[i] == "-ss") ss = true;
    const std::string prefix = "pcm:fast:file=";
    if (args[i].rfind(prefix, 0) == 0) run = {"wav", WavName(args[i].substr(prefix.size()))};
  }
  if (ss) run.use = "ss";
  return run;
}

// A canonical 44-byte WAV header (16-bit stereo at 44.1 kHz) that announces dataBytes of audio.
std::string WavHeader(uint32_t dataBytes) {
  static constexpr char kCanonical[] =
      "RIFF....WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data....";
  std::string header(kCanonical, 44);
  auto put = [&header](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(4, dataBytes + 36);
  put(40, dataBytes);
  return header;
}

// Grows the file in one step (zero bytes), so that no one sees a size in between. A WAV output
// starts with a header announcing claimed bytes of audio.
#ifdef _WIN32
void GrowTo(const Run& run, long long size, long long claimed) {
  {
    std::fstream file(run.output, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) file.open(run.output, std::ios::binary | std::ios::out);
    bool wav = run.use == "wav" || run.use == "ss";
    if (wav && size >= 44) file << WavHeader(static_cast<uint32_t>(claimed - 44));
  }
  std::error_code error;
  if (static_cast<long long>(std::filesystem::file_size(run.output, error)) < size) {
    std::filesystem::resize_file(run.output, static_cast<uintmax_t>(size), error);
  }
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }
void BinaryStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }
void SleepMilliseconds(long milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
long Niceness() { return static_cast<long>(GetPriorityClass(GetCurrentProcess())); }
[[noreturn]] void Hang() {
  while (true) Sleep(INFINITE);
}
#else
int ProcessId() { return getpid(); }
void BinaryStandardOutput() {}
void SleepMilliseconds(long milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }
long Niceness() {
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}
[[noreturn]] void Hang() {
  while (true) pause();
}

void GrowTo(const Run& run, off_t size, off_t claimed) {
  int fd = open(run.output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat info {};
  bool wav = run.use == "wav" || run.use == "ss";
  if (wav && size >= 44) {
    std::string header = WavHeader(static_cast<uint32_t>(claimed - 44));
    if (pwrite(fd, header.data(), header.size(), 0) != 44) std::perror("pwrite");
  }
  if (fstat(fd, &info) == 0 && info.st_size < size && ftruncate(fd, size) != 0)
    std::perror("ftruncate");
  close(fd);
}
#endif

}  // namespace

// Puts an MP3 frame header at the start of every 576 bytes of a LAME output, so that its frames
// run to its end when its size is a multiple of that.
void WriteMp3Frames(const Run& run) {
  if (run.use != "lame") return;
  std::fstream file(run.output, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  constexpr std::streamoff kFrame = 576;
  for (std::streamoff at = 0; at + 4 <= size; at += kFrame) {
    file.seekp(at);
    file.write("\xff\xfb\x98\xc0", 4);
  }
}

int main(int argc, char** argv) {
  const std::string self = argv[0];
  std::vector<std::string> args(argv + 1, argv + argc);
  Run run = Classify(args);
  {
    std::ofstream log(self + ".log", std::ios::app | std::ios::binary);
    log << run.use;
    for (const std::string& arg : args) log << '\t' << arg;
    log << '\n';
    std::ofstream(self + ".pid") << ProcessId() << '\n';
  }

  std::ifstream script(self + ".script");
  bool matched = false;
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    std::string use, command;
    words >> use >> command;
    if (use != run.use && use != "*") continue;
    matched = true;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "print") {
      std::printf("%s\n", rest.c_str());
      std::fflush(stdout);
    } else if (command == "raw") {
      BinaryStandardOutput();
      for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        std::putchar(static_cast<int>(std::stoul(rest.substr(i, 2), nullptr, 16)));
      }
      std::fflush(stdout);
    } else if (command == "flood") {
      BinaryStandardOutput();
      const std::string block(65536, 'x');
      for (long long left = rest == "forever" ? -1 : std::stoll(rest); left != 0;) {
        size_t count =
            left < 0 ? block.size() : std::min<size_t>(block.size(), static_cast<size_t>(left));
        if (std::fwrite(block.data(), 1, count, stdout) != count) break;
        if (left > 0) left -= static_cast<long long>(count);
      }
      std::fflush(stdout);
    } else if (command == "eprint") {
      std::fprintf(stderr, "%s\n", rest.c_str());
      std::fflush(stderr);
    } else if (command == "stdin") {
      size_t count = 0;
      while (std::getchar() != EOF) ++count;
      std::printf("stdin %zu\n", count);
      std::fflush(stdout);
    } else if (command == "write") {
      GrowTo(run, std::stol(rest), std::stol(rest));
      WriteMp3Frames(run);
    } else if (command == "short") {
      GrowTo(run, std::stol(rest), 1 << 30);
    } else if (command == "content") {
      std::ofstream(run.output, std::ios::binary | std::ios::trunc) << rest;
    } else if (command == "copy") {
      std::ifstream from(rest, std::ios::binary);
      std::ofstream(run.output, std::ios::binary | std::ios::trunc) << from.rdbuf();
    } else if (command == "sleep") {
      SleepMilliseconds(std::stol(rest));
    } else if (command == "nice") {
      std::ofstream(self + ".nice", std::ios::app | std::ios::binary) << Niceness() << '\n';
    } else if (command == "hang") {
      Hang();
    } else if (command == "exit") {
      return std::stoi(rest);
    } else if (command == "kill") {
#ifdef _WIN32
      // Windows has no such signals: end at once, with the code that reports a killed tool.
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + std::stoi(rest)));
#else
      raise(std::stoi(rest));
#endif
    }
  }
  if (!matched) {
    long size = run.use == "lame" ? 4 * 576 : 100;
    GrowTo(run, size, size);
    WriteMp3Frames(run);
  }
  return 0;
}
