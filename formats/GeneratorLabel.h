#pragma once

#include <string>

namespace qvnx {

// "Created by Quorvane 3D Processor v" + the version text + " | " + the product's web
// address: the generator field of glTF output and the header comment of the text writers.
std::string makeGeneratorLabel();

} // namespace qvnx
