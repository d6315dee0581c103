// The program with stages of the test's making, chosen by the web page setting:
//   "fail"  the first stage fails;
//   "child" the first stage starts a child (sleep) through the platform layer and waits for it,
//           polling the abort signal as the tool runner does;
//   anything else: every stage succeeds.
// Each stage logs its name, so the test sees which ran.
#include <string>

#include "app/program.h"
#include "app/state.h"
#include "log/log.h"
#include "platform/process.h"
#include "util/text.h"

namespace {

using airtrove::LogText;
using airtrove::settings;

std::u16string First() {
  LogText(u"stage one");
  if (settings.webpage == u"fail") {
    LogText(u"* stage one failed");
    return u"* stage one failed";
  }
  if (settings.webpage == u"child") {
    airtrove::platform::ChildProcess child;
    if (!child.Start("\"/bin/sleep\" 60", &airtrove::logState.childOutput)) return u"* no child";
    LogText(u"child " + airtrove::IntToText(child.Id()));
    while (!child.Wait(10)) {
      airtrove::PumpMessages();
      if (airtrove::AbortRequested()) child.Terminate();
    }
    child.Finish();
    if (airtrove::AbortRequested()) return std::u16string(airtrove::kAborted);
  }
  return {};
}

std::u16string Second() {
  LogText(u"stage two");
  return {};
}

std::u16string Third() {
  LogText(u"stage three");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  return airtrove::RunProgram(argc, argv, {First, Second, Third, nullptr});
}
