// What the feed tests share: a stage run with fresh state and its log recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "log/log.h"
#include "platform/files.h"
#include "util/text.h"

namespace airtrove::testing {

/// Fresh settings and stream values, the log entries collected as UTF-8, and the current folder
/// and start folder put back afterwards (the feed stage enters the job's folder).
class FeedStage {
 public:
  FeedStage() : savedFolder_(platform::CurrentDirectory()), savedStart_(process.startFolder) {
    ResetStateForTesting();
    logState.observer = [this](std::u16string_view text) { log.push_back(ToNarrow(text)); };
  }
  ~FeedStage() {
    logState.observer = nullptr;
    platform::ChangeDirectory(savedFolder_);
    process.startFolder = savedStart_;
    ResetStateForTesting();
  }
  FeedStage(const FeedStage&) = delete;
  FeedStage& operator=(const FeedStage&) = delete;

  std::vector<std::string> log;

 private:
  std::string savedFolder_;
  std::u16string savedStart_;
};

}  // namespace airtrove::testing
