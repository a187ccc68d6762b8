#pragma once

namespace qvnx {

// Red, green and blue of the setting "material:defaultBaseColor" (three numbers separated
// by white space; white with an error line otherwise) and alpha 1. The glTF and OBJ writers
// give it to a material that has no colour of its own.
void parseDefaultBaseColor(double color[4]);

} // namespace qvnx
