// The program with stages of the test's making, chosen by the web page setting:
//   "fail"  the first stage fails;
//   "child" the first stage starts a child (sleep) through the platform layer and waits for it,
//           polling the abort signal as the tool runner does;
//   anything else: every stage succeeds.
// Each stage logs its name, so the test sees which ran. Given "--one-spare-descriptor" first, the
// program may open one descriptor more than it has open at its start: too few for a pipe.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "app/program.h"
#include "log/log.h"
#include "platform/process.h"
#include "util/text.h"

namespace {

using airtrove::Job;
using airtrove::LogText;
using airtrove::Outcome;
using airtrove::RunContext;

Outcome First(Job& job, const RunContext& run) {
  LogText(u"stage one");
  if (job.settings.webpage == u"fail") return airtrove::Failure(u"* stage one failed");
  if (job.settings.webpage == u"child") {
    airtrove::platform::ChildProcess child;
    if (!child.Start("\"/bin/sleep\" 60", &airtrove::logState.childOutput)) {
      return Outcome::Failed(u"* no child");
    }
    LogText(u"child " + airtrove::IntToText(child.Id()));
    while (!child.Wait(10)) {
      airtrove::PumpMessages();
      if (run.AbortRequested()) child.Terminate();
    }
    child.Finish();
    if (run.AbortRequested()) return Outcome::Aborted();
  }
  return Outcome::Done();
}

Outcome Second(Job&, const RunContext&) {
  LogText(u"stage two");
  return Outcome::Done();
}

Outcome Third(Job&, const RunContext&) {
  LogText(u"stage three");
  return Outcome::Done();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--one-spare-descriptor") {
    // The lowest free descriptor is the one the process may still open.
    int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(spare);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(spare + 1);
    setrlimit(RLIMIT_NOFILE, &limit);
    argv[1] = argv[0];
    return airtrove::RunProgram(argc - 1, argv + 1, {First, Second, Third, nullptr});
  }
  return airtrove::RunProgram(argc, argv, {First, Second, Third, nullptr});
}
