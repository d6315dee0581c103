#include "job/job.h"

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
  size_t fileAt = name.rfind(u'/') + 1;  // 0 when there is no "/"
  return {name.substr(0, fileAt), name.substr(fileAt)};
}

std::u16string FolderError(const Job& job) {
  if (platform::IsFolder(ToNarrow(job.folder))) return {};
  return u"* Failed to open folder " + job.settings.directory + u": " +
         ToWide(platform::ErrorMessage(platform::LastError()));
}

Job MakeJob(JobSettings settings, std::u16string_view startFolder) {
  Job job;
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
