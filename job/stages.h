// What the two front ends of a job share: the unattended run driver and the setup dialog's Test
// both run the same three stages, and both point the user to the same help page.
#pragma once

#include <functional>

#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// One stage of a job: it works on the job and returns how it ended (failures logged).
using Stage = std::function<Outcome(Job& job, const RunContext& run)>;

/// The three stages of a job, in their order, and the setup dialog.
struct Stages {
  Stage findStream;
  Stage downloadAndConvert;
  Stage updatePodcast;
  /// Runs the setup dialog until it ends (its Test runs the stages above); null where there is
  /// none.
  std::function<void(const Stages& stages, RunContext& run)> setupDialog;
};

}  // namespace airtrove
