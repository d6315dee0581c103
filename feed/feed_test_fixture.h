// What the feed tests share: a stage run for settings of the test's making, its log recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "feed/collect_episodes.h"
#include "feed/update_podcast.h"
#include "job/job.h"
#include "log/log.h"
#include "platform/files.h"
#include "util/text.h"

namespace airtrove::testing {

/// Settings and a run of the test's making (the start folder the test program's own), the log
/// entries collected as UTF-8. Each call makes the job afresh from the settings as they stand.
class FeedStage {
 public:
  FeedStage() {
    run.startFolder = ToWide(platform::CurrentDirectory());
    logState.observer = [this](std::u16string_view text) { log.push_back(ToNarrow(text)); };
  }
  ~FeedStage() { logState.observer = nullptr; }
  FeedStage(const FeedStage&) = delete;
  FeedStage& operator=(const FeedStage&) = delete;

  std::u16string UpdatePodcast() {
    job = MakeJob(settings, run.startFolder);
    return airtrove::UpdatePodcast(job, run).text;
  }

  std::vector<EpisodeRecord> CollectEpisodes() {
    job = MakeJob(settings, run.startFolder);
    return airtrove::CollectEpisodes(job);
  }

  JobSettings settings;
  RunContext run;
  Job job;
  std::vector<std::string> log;
};

}  // namespace airtrove::testing
