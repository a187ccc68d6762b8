/*
 * Checks how getTextureBaseName picks the base name of an exported texture: a naming script's
 * result first, then the image's own name if the request keeps it, then a pattern built from
 * prefix, material index and texture type. A result left empty after cleaning hands over to the
 * following source. The script tests install a recording factory whose engines write into the
 * fixture's ScriptRecord and return its preset answer, so no JavaScript runs. A test therefore
 * sets the script, the answer and the image name before the call, and reads the record afterwards.
 */
#include "TextureEditFixture.h"

#include "core/NotBuilt.h"
#include "material/GLTFMaterial.h"
#include "material/ScriptEngine.h"
#include "material/TextureNaming.h"
#include "tests/core/TestFolder.h"

#include <fstream>
#include <stdexcept>
#include <variant>

namespace qvnmat::testing {
namespace {

// Records the variables it is given and answers every script with a fixed text.
struct ScriptRecord {
    // Variant equality compares the held alternative before the value, so a boolean passed as a
    // number would not match an expected true or false.
    std::vector<std::pair<std::string, std::variant<std::string, bool, std::uint64_t>>> variables;
    std::vector<std::pair<std::string, std::string>> evaluations;
    std::string answer;
    // When set, evaluate() throws instead of returning the answer.
    bool fail = false;
    int enginesMade = 0;
};

// Keeps no state of its own. Engines made for successive calls append to the same record, so a
// test that looks at a later call by position has to clear the earlier entries first.
class RecordingEngine : public qvnx::IScriptEngine {
public:
    explicit RecordingEngine(ScriptRecord& record) : record_(record) {}
    void defineString(const std::string& selector, const std::string& text) override
    {
        record_.variables.emplace_back(selector, text);
    }
    void defineBoolean(const std::string& selector, bool value) override
    {
        record_.variables.emplace_back(selector, value);
    }
    void defineUnsigned(const std::string& selector, std::uint64_t value) override
    {
        record_.variables.emplace_back(selector, value);
    }
    std::string evaluate(const std::string& code, const std::string& fileName) override
    {
        // Stored before the failure check, so a script that throws still leaves its code and file
        // name in the record.
        record_.evaluations.emplace_back(code, fileName);
        if (record_.fail)
            throw std::runtime_error("SyntaxError: parse error");
        return record_.answer;
    }

private:
    // Held by reference, so the record must outlive the engine. The tests pass the fixture's
    // member, which outlives the locals of a test body.
    ScriptRecord& record_;
};

class RecordingFactory : public qvnx::IScriptEngineFactory {
public:
    explicit RecordingFactory(ScriptRecord& record) : record_(record) {}
    std::unique_ptr<qvnx::IScriptEngine> createEngine() override
    {
        // Counted per creation, which lets a test see that each naming call makes its own engine.
        ++record_.enginesMade;
        return std::make_unique<RecordingEngine>(record_);
    }

private:
    ScriptRecord& record_;
};

class TextureNaming : public TextureEditTest {
protected:
    // Takes the type as an int so that tables can also pass numbers that have no type name, such
    // as 45. The request points at the fixture's texture without owning it: after assigning a new
    // texture, build a new request, because an older one may point at a destroyed object.
    TextureNamingRequest request(int type, std::uint64_t index = 0)
    {
        TextureNamingRequest r;
        r.material = material;
        r.materialIndex = index;
        r.texture = texture.get();
        r.textureType = static_cast<ExportTextureType>(type);
        return r;
    }
    void useScript(const std::string& script)
    {
        settings->stringParameters[qvnx::parameters::kStringTextureNamingScript] = script;
    }

    std::shared_ptr<GLTFMaterial> material = std::make_shared<GLTFMaterial>();
    // The 3 x 2 size and the three RGB channels are the numbers the script test expects as
    // texture.width, texture.height and texture.numChannels.
    std::shared_ptr<Texture> texture = textureOf(uniformImage(3, 2, RGB8, {1, 2, 3}));
    ScriptRecord record;
};

TEST_F(TextureNaming, PatternFromIndexAndType)
{
    struct Case {
        int type;
        std::uint64_t index;
        const char* name;
    };
    // Types 16 and 45 yield no type part, which leaves the name ending in the underscore of the
    // index part. Some types share a name (6 and 9, 18 and 19, 31 and 33), so a base name alone
    // does not identify the type.
    const Case cases[] = {
        {0, 0, "material0_basecolor"},
        {10, 3, "material3_metallic_roughness"},
        {16, 0, "material0_"},
        {45, 0, "material0_"},
        {6, 0, "material0_normal"},
        {9, 0, "material0_normal"},
        {18, 0, "material0_clearcoat_roughness"},
        {19, 0, "material0_clearcoat_roughness"},
        {31, 0, "material0_iridescence"},
        {33, 0, "material0_iridescence"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getTextureBaseName(request(c.type, c.index)), c.name) << c.type;

    // The prefix goes in front of the index part: "tex_" + "material0_" + "basecolor".
    settings->stringParameters[qvnx::parameters::kStringTextureMapFilePrefix] = "tex_";
    EXPECT_EQ(getTextureBaseName(request(0)), "tex_material0_basecolor");
    EXPECT_EQ(materialIndexPart(12), "material12_");
}

TEST_F(TextureNaming, ImageNamesAreKeptAsOneSafeComponent)
{
    struct Case {
        std::string imageName;
        std::string expected;
    };
    // Slashes become underscores and leading dots are dropped: "../../etc/x" turns into
    // ".._.._etc_x" and then "_.._etc_x". Inner dots stay. For "..", control characters and the
    // empty name nothing usable remains, so the pattern name is taken.
    const Case cases[] = {
        {"wood_albedo", "wood_albedo"}, {"", "material0_opacity"},   {"a/b", "a_b"},
        {"../../etc/x", "_.._etc_x"},   {"..", "material0_opacity"}, {std::string("\x01\x02", 2), "material0_opacity"},
    };
    for (const Case& c : cases) {
        texture->image->setName(c.imageName);
        TextureNamingRequest r = request(ExportOpacity);
        r.keepImageName = true;
        const std::string name = getTextureBaseName(r);
        EXPECT_EQ(name, c.expected) << c.imageName;
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos);
        // front() needs a non-empty string; the fallback to the pattern provides one even for an
        // empty image name.
        EXPECT_NE(name.front(), '.');
    }
    // The loop ends on a name of control characters, which would give the pattern name anyway.
    // With a usable name set again, the result shows that a request without keepImageName ignores
    // it.
    texture->image->setName("wood_albedo");
    EXPECT_EQ(getTextureBaseName(request(ExportOpacity)), "material0_opacity");
}

TEST_F(TextureNaming, ScriptSeesTheVariablesInTableOrder)
{
    qvn::Service<qvnx::IScriptEngineFactory>::Guard engines(std::make_shared<RecordingFactory>(record));
    useScript("texture.type + '_' + material.index");
    record.answer = "basecolor_7";
    material->setName("glass");
    // Transmission makes the material non-opaque, hence the expected material.isOpaque of false.
    material->setValue(Transmission, MaterialValue::all(0.5));
    // A usable image name is on offer too, so the result also proves that the script's answer
    // takes precedence.
    texture->image->setName("kept");

    TextureNamingRequest r = request(ExportBaseColor, 7);
    r.keepImageName = true;
    EXPECT_EQ(getTextureBaseName(r), "basecolor_7");
    using Value = std::variant<std::string, bool, std::uint64_t>;
    // Compared as a sequence: reordering the definitions fails the test just as a wrong value
    // does.
    const std::vector<std::pair<std::string, Value>> expected = {
        {"material.index", std::uint64_t{7}},      {"material.isOpaque", false},
        {"material.name", std::string("glass")},   {"texture.width", std::uint64_t{3}},
        {"texture.height", std::uint64_t{2}},      {"texture.type", std::string("basecolor")},
        {"texture.numChannels", std::uint64_t{3}},
    };
    EXPECT_EQ(record.variables, expected);
    ASSERT_EQ(record.evaluations.size(), 1u);
    EXPECT_EQ(record.evaluations[0].second, "(eval)");

    // A 16-bit RGBA image has four channels; an opaque material is opaque.
    record.variables.clear();
    // Without transmission the material counts as opaque, so the second run must report true.
    material->removeValue(Transmission);
    texture = textureOf(std::make_shared<TextureImage>(1, 1, RGBA16, TextureImage::kTypeMask));
    getTextureBaseName(request(ExportBaseColor));
    // Positions 1 and 6 are material.isOpaque and texture.numChannels in the order above. They
    // refer to the second call only because the list was emptied before it.
    EXPECT_EQ(record.variables[1].second, Value(true));
    EXPECT_EQ(record.variables[6].second, Value(std::uint64_t{4}));
    EXPECT_EQ(record.enginesMade, 2);
}

TEST_F(TextureNaming, ScriptResultsFallThroughWhenEmpty)
{
    qvn::Service<qvnx::IScriptEngineFactory>::Guard engines(std::make_shared<RecordingFactory>(record));
    // The script text itself is not empty, so it is evaluated; the empty result comes from the
    // record's default answer.
    useScript("''");
    texture->image->setName("wood");
    TextureNamingRequest r = request(ExportBaseColor);
    r.keepImageName = true;
    EXPECT_EQ(getTextureBaseName(r), "wood");
    // Script results are cleaned like image names: "../up" becomes ".._up", then "_up". The answer
    // ".." below is reduced to nothing and gives way to the image name.
    record.answer = "../up";
    EXPECT_EQ(getTextureBaseName(r), "_up");
    record.answer = "..";
    EXPECT_EQ(getTextureBaseName(r), "wood");

    // A failing script is not treated as an empty one: the exception reaches the caller although
    // "wood" would be available.
    record.fail = true;
    EXPECT_THROW(getTextureBaseName(r), std::runtime_error);
}

TEST_F(TextureNaming, ScriptFromFile)
{
    qvn::Service<qvnx::IScriptEngineFactory>::Guard engines(std::make_shared<RecordingFactory>(record));
    qvntest::ScratchFolder folder("qvn-naming");
    const auto path = folder.path() / "name.js";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the naming call reads it.
    std::ofstream(path) << "'from_file'";
    // A leading "@" marks the rest of the setting as a path. The engine must then receive the
    // file's content, not the path.
    useScript("@" + path.string());
    record.answer = "from_file";
    EXPECT_EQ(getTextureBaseName(request(ExportBaseColor)), "from_file");
    ASSERT_EQ(record.evaluations.size(), 1u);
    EXPECT_EQ(record.evaluations[0].first, "'from_file'");
}

// Installs no factory. An empty script setting never needs one, so the pattern name still works,
// while a non-empty script throws.
TEST_F(TextureNaming, WithoutAnEngineOnlyAnEmptyScriptWorks)
{
    EXPECT_EQ(getTextureBaseName(request(ExportBaseColor)), "material0_basecolor");
    useScript("'x'");
    EXPECT_THROW(getTextureBaseName(request(ExportBaseColor)), qvn::NotBuiltError);
    // The comparison covers the whole error log, so it also shows that the first call reported
    // nothing and the second reported once.
    EXPECT_EQ(log.err.str(), "ERROR: The script engine is not built yet.\n");
}

} // namespace
} // namespace qvnmat::testing
