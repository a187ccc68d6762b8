#pragma once

// Fixtures of the glTF reader tests: documents built in code (nlohmann::json) with one
// binary buffer, written as text with a base64 data uri or packed into a GLB; the settings
// restored after every test; captured log streams; the image layer's services installed.

#include "asset/Asset.h"
#include "core/Result.h"
#include "formats/gltf/GltfImport.h"
#include "image/ImageServices.h"
#include "settings/RootSettings.h"
#include "tests/app/LogCapture.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace gltf_test {

using nlohmann::json;

inline constexpr int kByte = 5120;
inline constexpr int kUnsignedByte = 5121;
inline constexpr int kShort = 5122;
inline constexpr int kUnsignedShort = 5123;
inline constexpr int kUnsignedInt = 5125;
inline constexpr int kFloat = 5126;

inline std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = (std::uint32_t(bytes[i]) << 16) |
                                    (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                    (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

inline void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A GLB container: the JSON chunk padded with blanks, the binary chunk (when not empty)
// padded with zeros.
inline std::vector<std::uint8_t> packGlb(std::string text, std::vector<std::uint8_t> bin)
{
    while (text.size() % 4)
        text += ' ';
    while (bin.size() % 4)
        bin.push_back(0);
    std::vector<std::uint8_t> out;
    const std::uint32_t total = 12 + 8 + static_cast<std::uint32_t>(text.size()) +
                                (bin.empty() ? 0 : 8 + static_cast<std::uint32_t>(bin.size()));
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    appendLittleEndian32(out, 2);
    appendLittleEndian32(out, total);
    appendLittleEndian32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), text.begin(), text.end());
    if (!bin.empty()) {
        appendLittleEndian32(out, static_cast<std::uint32_t>(bin.size()));
        out.insert(out.end(), {'B', 'I', 'N', 0});
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

// A document with one binary buffer that grows as data is added.
class DocumentBuilder {
public:
    json doc = {{"asset", {{"version", "2.0"}}}};
    std::vector<std::uint8_t> bin;

    // Appends raw bytes at a 4-byte boundary and a buffer view over them; returns the view.
    int view(const void* data, std::size_t bytes, int stride = 0)
    {
        while (bin.size() % 4)
            bin.push_back(0);
        json entry = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}};
        if (stride)
            entry["byteStride"] = stride;
        const auto* first = static_cast<const std::uint8_t*>(data);
        bin.insert(bin.end(), first, first + bytes);
        doc["bufferViews"].push_back(entry);
        return static_cast<int>(doc["bufferViews"].size()) - 1;
    }
    template <class T>
    int view(const std::vector<T>& values, int stride = 0)
    {
        return view(values.data(), values.size() * sizeof(T), stride);
    }

    int accessor(int view, int componentType, std::size_t count, const std::string& type, bool normalized = false,
                 std::size_t byteOffset = 0)
    {
        json entry = {{"componentType", componentType}, {"count", count}, {"type", type}};
        if (view >= 0)
            entry["bufferView"] = view;
        if (normalized)
            entry["normalized"] = true;
        if (byteOffset)
            entry["byteOffset"] = byteOffset;
        doc["accessors"].push_back(entry);
        return static_cast<int>(doc["accessors"].size()) - 1;
    }

    // A view and a tightly packed accessor over values of components per element.
    template <class T>
    int data(const std::vector<T>& values, int componentType, const std::string& type, std::size_t components,
             bool normalized = false)
    {
        return accessor(view(values), componentType, values.size() / components, type, normalized);
    }
    int positions(const std::vector<float>& values) { return data(values, kFloat, "VEC3", 3); }
    int indices16(const std::vector<std::uint16_t>& values) { return data(values, kUnsignedShort, "SCALAR", 1); }

    // A mesh of the primitives, a node using it, and a scene of every node made so far.
    int meshNode(const json& primitives, const std::string& meshName = "")
    {
        json mesh = {{"primitives", primitives}};
        if (!meshName.empty())
            mesh["name"] = meshName;
        doc["meshes"].push_back(mesh);
        const int meshIndex = static_cast<int>(doc["meshes"].size()) - 1;
        doc["nodes"].push_back({{"mesh", meshIndex}});
        sceneOfAllNodes();
        return meshIndex;
    }
    void sceneOfAllNodes()
    {
        json nodes = json::array();
        for (std::size_t i = 0; i < doc["nodes"].size(); ++i)
            nodes.push_back(i);
        doc["scenes"] = json::array({{{"nodes", nodes}}});
    }

    // One triangle (or a fan of them) on positions 0, 1, 2.
    int triangle()
    {
        const int position = positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
        const int index = indices16({0, 1, 2});
        return meshNode(json::array({{{"attributes", {{"POSITION", position}}}, {"indices", index}}}));
    }

    // The document as text with the buffer as a base64 data uri.
    std::string text() const
    {
        json out = doc;
        if (!bin.empty())
            out["buffers"] = json::array(
                {{{"byteLength", bin.size()}, {"uri", "data:application/octet-stream;base64," + base64(bin)}}});
        return out.dump();
    }
    // The document as a GLB with the buffer in the binary chunk.
    std::vector<std::uint8_t> glb() const
    {
        json out = doc;
        if (!bin.empty())
            out["buffers"] = json::array({{{"byteLength", bin.size()}}});
        return packGlb(out.dump(), bin);
    }
};

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    qvntest::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// Every test starts from the default settings and gets them back afterwards; the log streams
// are captured and a scratch folder is at hand.
class GltfTest : public ::testing::Test {
protected:
    // Decoded images answer pixel tests and channel edits through the image layer.
    GltfTest() { qvnx::image::installImageServices(); }
    ~GltfTest() override
    {
        qvnx::settings::processorSettings() = savedProcessing_;
        qvnx::settings::systemSettings() = savedSystem_;
    }

    void restrictToSubfolders(bool on) { qvnx::settings::systemSettings().restrictToSubfolders.value = on; }
    qvnx::settings::SDiscard& discard() { return qvnx::settings::processorSettings().import.discard; }

    // Writes the text into the scratch folder and imports it.
    qvn::Result importText(const std::string& text, const std::string& name = "model.gltf")
    {
        const auto path = folder.path() / name;
        qvntest::writeFile(path, text);
        return qvnx::gltf::importGltf(path.string(), asset, false);
    }
    qvn::Result importGlb(const std::vector<std::uint8_t>& bytes, const std::string& name = "model.glb")
    {
        const auto path = folder.path() / name;
        writeBytes(path, bytes);
        return qvnx::gltf::importGltf(path.string(), asset, true);
    }
    // As a GLB piped on standard input.
    qvn::Result importStdin(const std::vector<std::uint8_t>& bytes)
    {
        std::FILE* stream = std::tmpfile();
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::rewind(stream);
        qvn::Result result = qvnx::gltf::importGltfFromStream(stream, asset);
        std::fclose(stream);
        return result;
    }

    qvntest::LogCapture log;
    qvntest::ScratchFolder folder{"qvn-gltf"};
    qvnx::Asset asset;

private:
    qvnx::settings::SProcessor savedProcessing_ = qvnx::settings::processorSettings();
    qvnx::settings::SSystem savedSystem_ = qvnx::settings::systemSettings();
};

} // namespace gltf_test
