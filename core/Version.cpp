#include "core/Version.h"

namespace qvn {

int getMajorVersion() { return 7; }
const char* getVersionString() { return "7.0.0-rc6"; }
const char* getVersionNumber() { return "7.0.0"; }

} // namespace qvn
