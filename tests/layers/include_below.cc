// Built against the include tree of util/: a folder below it, which it may use.
#include "platform/files.h"
#include "util/text.h"
