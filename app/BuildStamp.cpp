// The only source that reads the compiler's date and time: it is the one file a compiler cache
// cannot reuse, so it stays this small.
#include "app/BuildStamp.h"

#ifndef QVNE_REVISION
#define QVNE_REVISION "0000000"
#endif

namespace qvnx {

const char* buildRevision() { return QVNE_REVISION; }
const char* buildDate() { return __DATE__; }
const char* buildTime() { return __TIME__; }

} // namespace qvnx
