#pragma once

// Shared fixtures of the FBX layer tests: a record tree with every value type, file helpers
// and the assimp oracle.

#include "formats/fbx/sdk/FbxDocument.h"
#include "formats/fbx/sdk/FbxObjectName.h"
#include "formats/fbx/sdk/FbxTreeIo.h"
#include "tests/core/TestFolder.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fbx_sdk_test {

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A tree with every value type: scalars, strings with quotes, raw bytes, small (raw) and
// large (compressed) arrays of every element type, a record without values and nesting.
inline qvnfbx::Element everyTypeTree()
{
    using namespace qvnfbx;
    Element root;
    Element& header = root.add("FBXHeaderExtension");
    header.add("FBXHeaderVersion", {std::int32_t{1003}});
    header.add("FBXVersion", {std::int32_t{7700}});
    root.add("FileId", {RawBytes{{0, 1, 2, 250, 255, 34, 92}}});
    root.add("Scalars", {std::int16_t{-7}, true, std::int32_t{-5}, 1.5f, 0.1, std::int64_t{1} << 40,
                         std::string("a \"quoted\" text"), RawBytes{{1, 2, 3}}, false, 2.0, std::int64_t{3},
                         std::int16_t{300}, 0.25f});
    Element& objects = root.add("Objects");
    Element& geometry =
        objects.add("Geometry", {std::int64_t{100}, joinObjectName("Cube", "Geometry"), std::string("Mesh")});
    std::vector<double> vertices;
    for (int i = 0; i < 300; ++i)
        vertices.push_back(i * 0.37 - 20.0);
    geometry.add("Vertices", {vertices});
    geometry.add("PolygonVertexIndex", {std::vector<std::int32_t>{0, 1, -3, 2, 3, -1}});
    ByteArray flags;
    for (int i = 0; i < 200; ++i)
        flags.values.push_back(static_cast<std::uint8_t>(i * 7));
    geometry.add("Flags", {flags});
    geometry.add("SmallFlags", {ByteArray{{1, 0, 9}}});
    geometry.add("Visible", {BoolArray{{1, 0, 1}}});
    geometry.add("KeyTime", {std::vector<std::int64_t>{0, 46186158000, -1}});
    std::vector<float> keys;
    for (int i = 0; i < 130; ++i)
        keys.push_back(static_cast<float>(i) / 3.0f);
    geometry.add("KeyValueFloat", {keys});
    geometry.add("Samples", {std::vector<float>{1.0f, 2.5f}});
    geometry.add("Whole", {std::vector<double>{1.0, 2.0}});
    geometry.add("Counts", {std::vector<std::int64_t>{}});
    geometry.add("Empty");
    Element& deep = geometry.add("Layer", {std::int32_t{0}});
    deep.add("Inner", {std::string("x")}).add("Innermost");
    Element& connections = root.add("Connections");
    connections.add("C", {std::string("OO"), std::int64_t{100}, std::int64_t{0}});
    return root;
}

// Writes a file and checks that it worked.
inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    qvntest::writeFile(path, textOf(bytes));
}

// The assimp command: 0 when it ran and succeeded. A missing tool fails with a hint.
inline bool assimpInstalled()
{
    return qvntest::runProgram({"assimp", "version"}, qvntest::kProgramTimeLimit, "/dev/null") == 0;
}

inline constexpr const char* kAssimpHint =
    "the assimp command (Debian's assimp-utils) is not installed; run scripts/setup";

} // namespace fbx_sdk_test
