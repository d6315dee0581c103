/*
 * Defines the shared run state and, for tests, clears all but its start-up values.
 */
#include "app/state.h"

namespace airtrove {

JobSettings settings;
ProcessValues process;
StreamValues stream;

void ResetStateForTesting() {
  settings = {};
  stream = {};
  process.abortEvent = false;
}

}  // namespace airtrove
