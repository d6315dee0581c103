// Capture costs: FileChecksum against a plain read and zlib's crc32 over memory, and the program's
// own CPU time while a tool runs.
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
#include <string>
#include <vector>

#include "capture/episode_files.h"
#include "capture/run_tool.h"
#include "log/log.h"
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
