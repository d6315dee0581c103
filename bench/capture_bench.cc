// Capture costs: FileChecksum against a plain read and zlib's crc32 over memory, the output checks
// of an hour-long job, the duration of an hour-long live recording as the server reads it, and the
// program's own CPU time while a tool runs.
//   cmake -S . -B build-bench -G Ninja -DAIRTROVE_BENCH=ON
//   ninja -C build-bench capture_bench fake_tool && build-bench/bench/capture_bench
// The tool run uses the fake tool built beside the tests (build-bench/tests/fake_tool).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/episode_files.h"
#include "capture/run_tool.h"
#include "log/log.h"
#include "media/media_facts.h"
#include "media/media_samples.h"
#include "platform/environment.h"
#include "util/text.h"

namespace airtrove {
namespace {

constexpr size_t kFileSize = 100 * 1000 * 1000;

// A scratch folder under /tmp for the life of the benchmark program.
const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/airtrove-bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

const std::string& BigFile() {
  static const std::string path = [] {
    std::string name = ScratchFolder() + "/big";
    std::vector<char> bytes(kFileSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    std::ofstream(name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return name;
  }();
  return path;
}

void BM_FileChecksum(benchmark::State& state) {
  std::u16string name = ToWide(BigFile());
  for (auto _ : state) benchmark::DoNotOptimize(FileChecksum(name));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FileChecksum)->Unit(benchmark::kMillisecond);

void BM_PlainReadLoop(benchmark::State& state) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int fd = open(BigFile().c_str(), O_RDONLY);
    while (read(fd, buffer.data(), buffer.size()) > 0) benchmark::ClobberMemory();
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond);

void BM_Crc32OverMemory(benchmark::State& state) {
  std::vector<unsigned char> bytes(kFileSize, 0x5a);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Crc32OverMemory)->Unit(benchmark::kMillisecond);

// The files that the checks of a 1-hour RealAudio job read, as the demonstration station's stream
// makes them: a capture with a packet every 20 ms, an 8 kHz mono WAV (57.6 MB; held as a sparse
// file) and an MP3 of 128 kbit/s frames with a Xing header (57.6 MB, five times LAME's).
struct HourLongJob {
  std::string capture, wav, mp3;
};

const HourLongJob& HourLongFiles() {
  static const HourLongJob files = [] {
    using namespace testing;
    constexpr uint32_t kHourMs = 3600 * 1000;
    constexpr uint32_t kWavBytes = 3600 * 8000 * 2;
    constexpr uint32_t kFrames = kHourMs * 441 / 11520;  // 1152 samples a frame at 44.1 kHz
    HourLongJob job{ScratchFolder() + "/hour.rm", ScratchFolder() + "/hour.wav",
                    ScratchFolder() + "/hour.mp3"};
    std::ofstream(job.capture, std::ios::binary) << RealMedia(kHourMs, Every(20, kHourMs));
    std::ofstream(job.wav, std::ios::binary) << WavHeader(kWavBytes);
    std::filesystem::resize_file(job.wav, 44 + uint64_t{kWavBytes});
    std::ofstream(job.mp3, std::ios::binary) << XingFrame(kFrames) << Repeated(Mp3Frame(), kFrames);
    return job;
  }();
  return files;
}

// Each step's check reads its output: the capture, the decoded and the trimmed WAV, the MP3.
void BM_OutputChecksOfAnHourLongJob(benchmark::State& state) {
  const HourLongJob& job = HourLongFiles();
  for (auto _ : state) {
    for (const std::string* path : {&job.capture, &job.wav, &job.wav, &job.mp3}) {
      MediaFacts facts = FileFacts(*path);
      if (!facts.problem.empty() || facts.seconds < 3590) {
        state.SkipWithError("a check failed on the hour's files");
      }
    }
  }
}
BENCHMARK(BM_OutputChecksOfAnHourLongJob)->Unit(benchmark::kMillisecond);

// An hour of a live recording: 128 kbit/s MP3 frames without an Info frame (57.5 MB), whose
// duration the server finds by counting the frames, read through pread a piece at a time.
void BM_PlayingSecondsOfAnHourLongLiveMp3(benchmark::State& state) {
  static const std::string path = [] {
    constexpr uint32_t kFrames = 3600 * 44100 / 1152;
    std::string name = ScratchFolder() + "/live.mp3";
    std::ofstream(name, std::ios::binary) << testing::Repeated(testing::Mp3Frame(), kFrames);
    return name;
  }();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ReadAt read = [fd](uint64_t offset, size_t count) -> std::optional<std::string> {
    std::string bytes(count, '\0');
    ssize_t got = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  };
  for (auto _ : state) {
    std::optional<double> seconds = PlayingSeconds(read);
    if (!seconds || *seconds < 3599) state.SkipWithError("no hour counted");
  }
  close(fd);
}
BENCHMARK(BM_PlayingSecondsOfAnHourLongLiveMp3)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One capture run (10 ms polls, the most frequent) of a tool that does nothing for 10 s.
void BM_ProgramCpuWhileToolRuns(benchmark::State& state) {
  std::string fake = std::filesystem::path(platform::ExecutablePath()).parent_path().parent_path() /
                     "tests/fake_tool";
  std::string tool = ScratchFolder() + "/mplayer";
  std::filesystem::remove(tool);
  std::filesystem::create_symlink(fake, tool);
  std::ofstream(tool + ".script") << "dump write 1000\ndump sleep 10000\n";
  StartChildOutput();
  RunContext run;
  double cpu = 0;
  for (auto _ : state) {
    double before = ProcessCpuSeconds();
    ToolResult result =
        RunTool(run, ToWide(ScratchFolder()), u"\"" + ToWide(tool) + u"\" -dumpfile out.rm",
                kDownloadingRm, u"out.rm");
    cpu += ProcessCpuSeconds() - before;
    if (result.outcome != ToolOutcome::succeeded) state.SkipWithError("the fake tool failed");
  }
  StopChildOutput();
  state.counters["cpu_ms_per_10s"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProgramCpuWhileToolRuns)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace airtrove

BENCHMARK_MAIN();
