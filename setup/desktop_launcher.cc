#include "setup/desktop_launcher.h"

#include "job/argument_text.h"
#include "platform/environment.h"
#include "util/text.h"

namespace airtrove {

std::vector<std::string> LauncherArguments(const JobSettings& settings) {
  std::vector<std::string> arguments;
  for (const std::u16string* setting :
       {&settings.webpage, &settings.afterText, &settings.beforeText, &settings.title,
        &settings.directory}) {
    arguments.push_back(ToNarrow(EscapeArgument(*setting)));
  }
  return arguments;
}

std::u16string LauncherReport(const platform::DesktopLauncher& launcher) {
  std::u16string path = ToWide(launcher.path);
  if (!launcher.written) return u"Error creating the shortcut " + path;
  return u"Created a shortcut for this podcast on the desktop.\r\n"
         u"Run that shortcut to download the most recent episodes.\r\n" +
         ToWide(launcher.scheduling) + u"\r\n\r\n" + path;
}

std::u16string CreateLauncher(const JobSettings& settings) {
  return LauncherReport(
      platform::WriteDesktopLauncher(platform::DesktopFolder(), ToNarrow(settings.title),
                                     platform::ExecutablePath(), LauncherArguments(settings)));
}

}  // namespace airtrove
