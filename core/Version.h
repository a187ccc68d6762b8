#pragma once

#include <string>

namespace qvn {

int getMajorVersion();                 // 7
const char* getVersionString();        // "7.0.0-rc6": banner, metrics, glTF generator label
const char* getVersionNumber();        // "7.0.0"

} // namespace qvn
