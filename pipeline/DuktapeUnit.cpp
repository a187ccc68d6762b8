// The JavaScript library, compiled once as part of the pipeline in C++, so that exceptions
// thrown by our fatal handler pass through its frames. Its shipped configuration is used with
// one addition: an execution deadline, which the shared library of the distribution lacks.
// The configuration is read here first, as the amalgamation reads it, so that the two
// additions below it hold for the whole library.
#define DUK_COMPILING_DUKTAPE
#include <duk_config.h>

#include "pipeline/DuktapeHooks.h"

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) (::qvnx::script::deadlinePassed(udata) != 0)

#include <duktape.c>
