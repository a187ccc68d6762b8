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
#include <cstring>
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

// The footer of a binary file as the public descriptions give it: after the footer code,
// zero padding to a multiple of 16, four zero bytes, the version, 120 zero bytes and the
// closing magic. Checks that layout from the end of the file; the version it holds, or 0 when
// the layout does not match.
inline std::uint32_t footerVersion(const std::vector<std::uint8_t>& bytes)
{
    constexpr std::uint8_t kMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                         0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    constexpr std::size_t kTail = 4 + 4 + 120 + 16;
    if (bytes.size() < kTail + 27)
        return 0;
    const std::size_t block = bytes.size() - kTail;
    if (block % 16 != 0 || std::memcmp(bytes.data() + bytes.size() - 16, kMagic, 16) != 0)
        return 0;
    for (std::size_t i = block + 8; i < bytes.size() - 16; ++i) {
        if (bytes[i] != 0)
            return 0;
    }
    std::uint32_t zero = 0, version = 0;
    std::memcpy(&zero, bytes.data() + block, 4);
    std::memcpy(&version, bytes.data() + block + 4, 4);
    return zero == 0 ? version : 0;
}

// The assimp command: 0 when it ran and succeeded. A missing tool fails with a hint.
inline bool assimpInstalled()
{
    return qvntest::runProgram({"assimp", "version"}, qvntest::kProgramTimeLimit, "/dev/null") == 0;
}

inline constexpr const char* kAssimpHint =
    "the assimp command (Debian's assimp-utils) is not installed; run scripts/setup";

} // namespace fbx_sdk_test
