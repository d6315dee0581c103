// Built against the include tree of util/: capture/ lies above it, so this must not build.
#include "capture/run_tool.h"
