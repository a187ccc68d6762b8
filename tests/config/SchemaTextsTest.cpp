/*
 * Pins down the three generated schemas, both as text and as JSON. kDocuments pairs each generator
 * function with the values its root must hold, and both tests run over that table. The first
 * checks form, root members and key order; the second compares the text with the file on disk,
 * which it can also rewrite.
 */
#include "config/SchemaTexts.h"

#include "config/json/Json.h"
#include "config/json/Writer.h"

#include "tests/core/TestFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The generated schema texts: their form, their roots and the committed copies.

namespace {

using qvnio::json::parse;
using qvnio::json::Value;
using namespace qvnx::settings;

struct Document {
    const char* fileName;
    // The function is stored rather than its result, so that a test can call it twice and compare
    // the addresses.
    const char* (*text)();
    const char* title;
    const char* settingId;
};

const Document kDocuments[] = {
    {"processing.schema.json", processingSchemaText, "Quorvane 3D Processing Schema", "3dProcessor"},
    {"rendering.schema.json", renderingSchemaText, "Quorvane Image Rendering Schema", "renderer"},
    {"system.schema.json", systemSchemaText, "qvnx System Configuration Schema", "system"},
};

// The member keys of an object in the order the text writes them.
using Ordered = nlohmann::ordered_json;
// Needs the ordered JSON type: nlohmann's default object sorts its keys, which would hide a change
// of order.
std::vector<std::string> keysInTextOrder(const Ordered& object)
{
    std::vector<std::string> keys;
    for (const auto& member : object.items())
        keys.push_back(member.key());
    return keys;
}

std::filesystem::path committedPath(const char* fileName)
{
    return std::filesystem::path(qvntest::testDataDir()) / ".." / ".." / "config" / "schemas" / fileName;
}

TEST(SchemaTextsTest, EachIsOneAsciiLineWithItsRoot)
{
    for (const Document& document : kDocuments) {
        const std::string_view text = document.text();
        // Both sides are plain character pointers, so this compares addresses: a second call must
        // return the same buffer.
        EXPECT_EQ(text.data(), document.text()) << "built once";
        // A line break is below 0x20, so this also shows that the text is one line. ASSERT stops
        // at the first bad byte instead of reporting each one.
        for (const char c : text)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f) << document.fileName << " holds byte " << int(c);
        EXPECT_EQ(text.find("$schema"), std::string_view::npos);
        EXPECT_EQ(text.find("\":\""), std::string_view::npos) << "\": \" separators";

        const Value root = parse(text);
        EXPECT_EQ(root["title"], document.title);
        EXPECT_EQ(root["version"], "7.0");
        EXPECT_EQ(root["settingid"], document.settingId);
        EXPECT_EQ(root["level"], "basic");
        EXPECT_EQ(root["additionalProperties"], false);
    }

    using Keys = std::vector<std::string>;
    const Ordered processing = Ordered::parse(processingSchemaText());
    EXPECT_EQ(keysInTextOrder(processing), (Keys{"title", "version", "properties", "additionalProperties", "required",
                                                 "type", "level", "settingid", "$defs"}));
    // These two roots have neither required nor $defs.
    for (const char* text : {renderingSchemaText(), systemSchemaText()})
        EXPECT_EQ(keysInTextOrder(Ordered::parse(text)),
                  (Keys{"title", "version", "properties", "additionalProperties", "type", "level", "settingid"}));
    EXPECT_EQ(keysInTextOrder(processing["properties"]),
              (Keys{"import", "sceneGraphFlattening", "3dEdit", "meshCulling", "optimize", "modifier", "export"}));
    EXPECT_EQ(processing["required"], Ordered::parse(R"(["export"])"));
    EXPECT_EQ(keysInTextOrder(processing["$defs"]),
              (Keys{"__ref_29__", "__ref_153__", "__ref_162__", "__ref_165__", "__ref_170__", "TexExportJpeg",
                    "TextureCompression", "gltfExport", "usdExport", "__ref_210__"}));
    EXPECT_EQ(keysInTextOrder(Ordered::parse(systemSchemaText())["properties"]),
              (Keys{"maxConcurrentThreads", "restrictToSubfolders", "IBLFilePath", "streams"}));
    EXPECT_EQ(keysInTextOrder(Ordered::parse(renderingSchemaText())["properties"]).size(), 13u);

    // The bounds are wide: they notice a large part lost or repeated but allow small edits.
    const std::size_t length = std::string_view(processingSchemaText()).size();
    EXPECT_GE(length, 70000u);
    EXPECT_LE(length, 110000u);
}

// The committed copies are the generated texts; QVN_UPDATE_GOLDEN=1 rewrites them.
TEST(SchemaTextsTest, CommittedCopiesMatchByteForByte)
{
    const char* update = std::getenv("QVN_UPDATE_GOLDEN");
    for (const Document& document : kDocuments) {
        const std::filesystem::path path = committedPath(document.fileName);
        // The file ends with a line break that the generated text does not have.
        const std::string expected = std::string(document.text()) + "\n";
        // getenv gives null when the variable is unset, so that is tested before the view is
        // built. Writing comes before reading, so an updating run also checks what reached the
        // disk.
        if (update && std::string_view(update) == "1")
            qvntest::writeFile(path, expected);
        EXPECT_EQ(qvntest::readFile(path), expected)
            << path << " differs from the generated text; run the test with QVN_UPDATE_GOLDEN=1";
    }
}

} // namespace
