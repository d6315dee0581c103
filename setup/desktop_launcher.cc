#include "setup/desktop_launcher.h"

#include "job/argument_text.h"
#include "platform/dialog.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

// One argument in double quotes; inside them '"', '`', '$' and '\' keep their literal meaning
// only after a backslash.
std::string Quoted(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The escapes of a desktop entry's string values, which are undone before anything else reads
// the value; a leading space would otherwise be dropped.
std::string ValueEscaped(std::string_view value) {
  std::string escaped;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == ' ' && i == 0) {
      escaped += "\\s";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string LauncherExec(std::string_view program, const JobSettings& settings) {
  std::string command = Quoted(program);
  for (const std::u16string* setting :
       {&settings.webpage, &settings.afterText, &settings.beforeText, &settings.title,
        &settings.directory}) {
    command += " " + Quoted(ToNarrow(EscapeArgument(*setting)));
  }
  // "%" starts a field code, which the launching desktop would replace.
  std::string withPercents;
  for (char c : command) {
    withPercents += c;
    if (c == '%') withPercents += '%';
  }
  return ValueEscaped(withPercents);
}

std::string LauncherText(std::string_view program, const JobSettings& settings) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         ValueEscaped(ToNarrow(settings.title)) +
         "\n"
         "Exec=" +
         LauncherExec(program, settings) + "\n";
}

std::u16string LauncherPath(std::u16string_view desktopFolder, std::u16string_view title) {
  return std::u16string(desktopFolder) + u"/" + std::u16string(title) + u".desktop";
}

bool WriteLauncher(std::u16string_view path, std::string_view text) {
  std::string file = ToNarrow(path);
  std::optional<size_t> written = platform::WriteWholeFile(file, text);
  if (!written || *written != text.size()) return false;
  return platform::MakeExecutable(file);
}

std::u16string LauncherReport(bool written, std::u16string_view path) {
  if (!written) return u"Error creating the shortcut " + std::u16string(path);
  return u"Created a shortcut for this podcast on the desktop.\r\n"
         u"Run that shortcut to download the most recent episodes.\r\n"
         u"Use crontab -e or a systemd timer to run it automatically.\r\n\r\n" +
         std::u16string(path);
}

std::u16string ShellLinkReport(bool written, std::u16string_view path) {
  if (!written) return u"Error creating the shortcut " + std::u16string(path);
  return u"Created a shortcut for this podcast on the desktop.\r\n"
         u"Run that shortcut to download the most recent episodes.\r\n"
         u"Use ControlPanel>ScheduledTasks to run it automatically.\r\n\r\n" +
         std::u16string(path);
}

std::u16string CreateLauncher(const JobSettings& settings) {
  if (platform::DesktopUsesShellLinks()) {
    std::u16string path = ToWide(platform::DesktopFolder()) + u"\\" + settings.title + u".lnk";
    bool written = platform::WriteShellLink(
        ToNarrow(path), "\"" + platform::ExecutablePath() + "\"", ToNarrow(ArgumentText(settings)));
    return ShellLinkReport(written, path);
  }
  std::u16string path = LauncherPath(ToWide(platform::DesktopFolder()), settings.title);
  bool written = WriteLauncher(path, LauncherText(platform::ExecutablePath(), settings));
  return LauncherReport(written, path);
}

}  // namespace airtrove
