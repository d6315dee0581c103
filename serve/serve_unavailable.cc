// --serve where the program has no HTTP service (the Windows build): it says so and fails.
#include <cstdio>

#include "serve/serve_command.h"

namespace airtrove {

int RunServe(int, char**) {
  std::fputs("airtrove: this build cannot serve a folder over HTTP\n", stderr);
  return 2;
}

}  // namespace airtrove
