#include "capture/episode_result.h"

#include "capture/episode_files.h"
#include "media/media_facts.h"

namespace airtrove {

std::u16string ResultLine(const Job& job, const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::done) {
    return job.mp3File.empty() ? std::u16string() : u"New episode " + job.mp3File;
  }
  if (outcome.kind != Outcome::Kind::repeat) return {};
  std::u16string last = FindOldEpisode(job);
  return u"No new episode: today's programme is the same as " +
         (last.empty() ? u"the last one" : last);
}

std::optional<double> EpisodeSeconds(const std::string& path) {
  // The format is judged by the content, so an episode of another kind (an .m4a file kept as
  // the station published it, say) is read by its own check.
  MediaFacts facts = FileFacts(path);
  if (!facts.problem.empty() || facts.seconds < 0) return std::nullopt;
  return facts.seconds;
}

}  // namespace airtrove
