#pragma once

#include <string>

namespace qvn {

int getMajorVersion();          // 7
const char* getVersionString(); // "7.0.0-rc6": banner, metrics, glTF generator label
const char* getVersionNumber(); // "7.0.0"
// The address of the product's documentation site (the build's QVN_DOCS_URL): the help
// text and the generator label of written files name it.
const char* getProductWebAddress();

} // namespace qvn
