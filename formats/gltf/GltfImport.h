#pragma once

#include "core/Result.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
struct Mesh;
} // namespace tinygltf

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

// Reads one glTF 2.0 document into an empty asset: a text .gltf file (binary false), a GLB or
// VRM file (binary true), or, with binary and an empty path, a GLB stream on standard input
// ("Read <n> bytes from stdin" goes to the standard output). Failures have code 4: reading
// and parsing failures say "Cannot load GLTF: " + the reason, the pre-check's own texts, and
// builder failures "Cannot load glTF: " + the step.
//
// Before the parser runs, the JSON text is parsed once more without recursion: the pre-check
// (required extensions, the VRM extension, the restriction to subfolders; not for standard
// input) and the structural check (every input) work on it, and the files the parser may
// open are registered (see GltfFileAccess).
qvn::Result importGltf(const std::string& path, Asset& asset, bool binary);

// The standard-input import on another stream.
qvn::Result importGltfFromStream(std::FILE* stream, Asset& asset);

// The import of bytes already in memory; baseDirectory is the folder of the input file ("" for
// standard input), fromStandardInput skips the pre-check.
qvn::Result importGltfBytes(std::vector<std::uint8_t> bytes, const std::string& baseDirectory, bool binary,
                            bool fromStandardInput, Asset& asset);

// The folder part of an input path: the path without its last element ("" when there is
// none).
std::string inputDirectoryOf(const std::string& path);

// Node references to meshes that equal an earlier mesh (the parser's equality plus the
// primitives' extensions) are redirected to the first of them.
void deduplicateMeshes(tinygltf::Model& document);
std::uint64_t gltfMeshHash(const tinygltf::Mesh& mesh);
bool gltfMeshesEqual(const tinygltf::Mesh& a, const tinygltf::Mesh& b);

} // namespace qvnx::gltf
