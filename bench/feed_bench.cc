// The feed stage on large folders: n episodes (empty files) beside n other files. Scanning the
// folder and writing the feed should stay well under a second for 10,000 episodes and grow no
// worse than n log n.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "feed/collect_episodes.h"
#include "feed/update_podcast.h"
#include "job/job.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

// A folder of n episodes and n other files, removed at exit.
class EpisodeFolder {
 public:
  explicit EpisodeFolder(int n) {
    char pattern[] = "/tmp/airtrove-bench.XXXXXX";
    path_ = mkdtemp(pattern);
    for (int i = 0; i < n; ++i) {
      // Dates spread over the years, listed in another order than the feed's.
      int spread = (i * 7919) % n;
      char date[16];
      std::snprintf(date, sizeof date, "%04d%02d%02d", 2000 + spread / 336, 1 + spread / 28 % 12,
                    1 + spread % 28);
      std::string stem = std::string(date) + "].stream" + std::to_string(i % 7);
      Touch("Show.[" + stem + ".mp3");
      Touch(i % 2 ? "Other.[" + stem + ".mp3" : "Show.[" + stem + ".wav");
    }
  }
  ~EpisodeFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  void Touch(const std::string& name) {
    int fd = open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  std::string path_;
};

const EpisodeFolder& FolderOf(int n) {
  static std::map<int, std::unique_ptr<EpisodeFolder>> folders;
  std::unique_ptr<EpisodeFolder>& folder = folders[n];
  if (!folder) folder = std::make_unique<EpisodeFolder>(n);
  return *folder;
}

Job JobFor(int n) {
  return MakeJob({u"http://radio.example/show", u"", u"", u"Show", ToWide(FolderOf(n).path())},
                 u"");
}

// The whole stage: scan, sizes, document, temporary file with fsync, rename.
void BM_UpdatePodcast(benchmark::State& state) {
  Job job = JobFor(static_cast<int>(state.range(0)));
  RunContext run;
  for (auto _ : state) {
    if (!UpdatePodcast(job, run).IsDone()) state.SkipWithError("UpdatePodcast failed");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UpdatePodcast)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// The folder scan and sort alone.
void BM_CollectEpisodes(benchmark::State& state) {
  Job job = JobFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CollectEpisodes(job));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CollectEpisodes)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// The document alone, from a catalogue already made.
void BM_FeedDocument(benchmark::State& state) {
  Job job = JobFor(static_cast<int>(state.range(0)));
  FeedSource source{job.settings.title, job.settings.webpage, job.folder, platform::UtcNow(), {}};
  for (EpisodeRecord& record : CollectEpisodes(job)) source.episodes.push_back({record, 0, {}});
  for (auto _ : state) benchmark::DoNotOptimize(FeedDocument(source, kFileAddressBase));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FeedDocument)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
}  // namespace airtrove

// The stage logs every episode to standard output: send that to /dev/null and the report to
// standard error.
int main(int argc, char** argv) {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, STDOUT_FILENO);
  close(null);
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
