/*
 * Builds a job from its settings and gives the paths of the files in its folder. It also checks
 * the title and the folder before a run, returning the log text instead of logging it.
 */
#include "job/job.h"

#include <algorithm>

#include "util/text.h"

namespace airtrove {

std::u16string Job::PathOf(std::u16string_view name) const {
  std::u16string path = folder;
  path += u'/';
  path += name;
  return path;
}

std::string Job::DiskPathOf(std::u16string_view name) const { return ToNarrow(PathOf(name)); }

std::string Job::DiskPathOf(std::string_view nameBytes) const {
  return ToNarrow(folder) + "/" + std::string(nameBytes);
}

NameParts SplitName(std::u16string_view name) {
  // Without a "/", rfind gives npos and npos + 1 wraps to 0, so the folder part is empty.
  // "sub/Show" splits into "sub/" and "Show".
  size_t fileAt = name.rfind(u'/') + 1;  // 0 when there is no "/"
  return {name.substr(0, fileAt), name.substr(fileAt)};
}

bool TitleStaysInFolder(std::u16string_view title) {
  // start steps past each separator and stops at size() + 1, so a trailing empty part and an empty
  // title are checked too. "a/../b" fails, and "a..b" passes.
  for (size_t start = 0; start <= title.size();) {
    size_t end = std::min(title.find_first_of(u"/\\", start), title.size());
    if (title.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

std::u16string TitleError(const Job& job) {
  if (TitleStaysInFolder(job.settings.title)) return {};
  return u"* The title " + job.settings.title + u" names a file outside " + job.settings.directory +
         u": a title may not hold a \"..\" part";
}

std::u16string FolderError(const Job& job) {
  if (platform::IsFolder(ToNarrow(job.folder))) return {};
  return u"* Failed to open folder " + job.settings.directory + u": " +
         ToWide(platform::ErrorMessage(platform::LastError()));
}

Job MakeJob(JobSettings settings, std::u16string_view startFolder) {
  Job job;
  // Read before settings is moved below, because this reference points into it.
  const std::u16string& directory = settings.directory;
  if (platform::IsAbsolutePath(ToNarrow(directory))) {
    job.folder = directory;
  } else {
    job.folder = std::u16string(startFolder) + u"/" + directory;
  }
  job.settings = std::move(settings);
  return job;
}

}  // namespace airtrove
