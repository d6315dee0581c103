/*
 * Builds the job's folder from the shared directory setting and the start folder, then makes that
 * folder the working directory. When this fails, it logs the system's reason and returns it.
 */
#include "app/job_folder.h"

#include "app/state.h"
#include "log/log.h"
#include "platform/files.h"
#include "util/files.h"
#include "util/text.h"

namespace airtrove {

std::u16string JobFolder() {
  if (!settings.directory.empty() && settings.directory.front() == u'/') return settings.directory;
  return process.startFolder + u"/" + settings.directory;
}

std::u16string EnterJobFolder() {
  if (platform::ChangeDirectory(ToNarrow(JobFolder()))) return {};
  std::u16string error = u"* Failed to open folder " + settings.directory + u": " + LastErrorText();
  LogText(error);
  return error;
}

}  // namespace airtrove
