#include "core/Version.h"

#ifndef QVN_DOCS_URL
#define QVN_DOCS_URL "https://quorvane.example/qvne/docs"
#endif

namespace qvn {

int getMajorVersion() { return 7; }
const char* getVersionString() { return "7.0.0-rc6"; }
const char* getVersionNumber() { return "7.0.0"; }
const char* getProductWebAddress() { return QVN_DOCS_URL; }

} // namespace qvn
