/*
 * Builds and reports the desktop launcher for a job: LauncherArguments turns the settings into
 * command-line arguments, CreateLauncher hands them with the desktop folder, the title and this
 * program's path to the platform writer, and LauncherReport turns the writer's result into the
 * user's message.
 */
#include "setup/desktop_launcher.h"

#include "job/argument_text.h"
#include "platform/environment.h"
#include "util/text.h"

namespace airtrove {

std::vector<std::string> LauncherArguments(const JobSettings& settings, int64_t lengthSeconds) {
  std::vector<std::string> arguments;
  // A length of 0 or less adds no option, so the launcher records the whole programme.
  if (lengthSeconds > 0) arguments.push_back("--length=" + std::to_string(lengthSeconds));
  // This order is the order in which the program reads its five arguments back.
  for (const std::u16string* setting :
       {&settings.webpage, &settings.afterText, &settings.beforeText, &settings.title,
        &settings.directory}) {
    arguments.push_back(ToNarrow(EscapeArgument(*setting)));
  }
  return arguments;
}

std::u16string LauncherReport(const platform::DesktopLauncher& launcher) {
  std::u16string path = ToWide(launcher.path);
  if (!launcher.written) {
    // The system's reason on the line below says what to change (a "/" in the title, say).
    std::u16string report = u"Error creating the shortcut " + path;
    if (!launcher.error.empty()) report += u"\r\n" + ToWide(launcher.error);
    return report;
  }
  std::u16string report =
      u"Created a shortcut for this podcast on the desktop.\r\n"
      u"Run that shortcut to download the most recent episodes.\r\n" +
      ToWide(launcher.scheduling) + u"\r\n";
  // The line on serving the episodes appears only where the platform gives one.
  if (!launcher.serving.empty()) report += ToWide(launcher.serving) + u"\r\n";
  // A blank line sets the path apart from the instructions.
  return report + u"\r\n" + path;
}

platform::DesktopLauncher CreateLauncher(const JobSettings& settings, int64_t lengthSeconds) {
  return platform::WriteDesktopLauncher(platform::DesktopFolder(), ToNarrow(settings.title),
                                        platform::ExecutablePath(),
                                        LauncherArguments(settings, lengthSeconds));
}

}  // namespace airtrove
