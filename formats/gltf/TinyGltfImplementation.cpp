// The parser's implementation, compiled once for the whole program.
#define TINYGLTF_IMPLEMENTATION
#include "formats/gltf/TinyGltf.h"
