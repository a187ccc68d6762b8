#pragma once

// The one way our code includes the glTF parser. The parser's class layout depends on these
// switches (its default image loader and file callbacks), so every file that sees its types
// must see the same settings. Only .cpp files of this folder include this header.
//
// - RapidJSON back end with the C runtime allocator (each parse owns its document);
// - Draco decoding of compressed primitives;
// - no image decoding or writing of its own: images go through our loader callback.
#define TINYGLTF_USE_RAPIDJSON
#define TINYGLTF_USE_RAPIDJSON_CRTALLOCATOR
#define TINYGLTF_ENABLE_DRACO
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE

#include <tiny_gltf.h>
