// Reading ".env" environment files written by the tests themselves, and the built-in cube
// chains.

#include "raytrace/EnvironmentMap.h"
#include "core/Log.h"
#include "image/texturefiles/TextureEncoders.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A one-character value is assigned as a std::string ("0"s): assigned from the literal itself,
// gcc 12 at -O3 warns (falsely) of overlapping copies.
using namespace std::string_literals;

// envBytes puts these eight bytes in front of the manifest. SurvivesRandomDamage relies on the
// length when it starts looking for the manifest's end at offset 8.
const std::string kEnvSignature("\x86\x16\x87\x96\xF6\xD6\x96\x36", 8);

// The side has nothing to do with the width a manifest declares: files of any accepted width carry
// these 17 x 17 faces, and the reader is expected to take them as they are.
constexpr int kFaceSide = 17;

// A face whose first chainTexel tells the face index, PNG-encoded with the given channel count.
// The encoder picks the smallest colour type that holds the pixels, so the faces carry more
// than 256 colours and varying alpha to stay RGB or RGBA.
std::string encodedFace(int face, int channels)
{
    qvnmat::Image image;
    image.width = kFaceSide;
    image.height = kFaceSide;
    image.pixelType = channels == 4 ? qvnmat::RGBA8 : qvnmat::RGB8;
    // The function returns a value, so only the EXPECT macros can be used here; the ASSERT ones
    // need a void function.
    EXPECT_TRUE(image.allocatePixels());
    // Texel 0 of face f is (v, v + 5, v + 10, 255) with v = 20 * f + 1, for example (41, 46, 51,
    // 255) for face 2. ReadsIrradianceScaleAndFacesAtTheirOffsets recognizes the faces by it.
    const int v = 20 * face + 1;
    for (int t = 0; t < kFaceSide * kFaceSide; ++t) {
        const int bytes[4] = {(v + t) % 256, (v + 5 + 7 * t) % 256, (v + 10 + t) % 256, t == 0 ? 255 : 50 + t % 200};
        for (int c = 0; c < channels; ++c)
            image.data.get()[t * channels + c] = std::uint8_t(bytes[c]);
    }
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(qvnx::image::encodePngToMemory(bytes, image, qvnx::image::ImageEncoding::kPng, 0, {}));
    return std::string(bytes.begin(), bytes.end());
}

// What a test file holds; every field names the JSON text written for it, nullopt omits it.
struct EnvSpec {
    // The defaults describe a file that loads: width 1, hence one level of six RGBA faces. A test
    // changes only the fields it is about.
    std::string signature = kEnvSignature;
    // Kept as text so that a case can write values that are no valid width, such as a quoted
    // string or 1e999.
    std::string width = "1";
    // Left empty, this field does not drop the member: envBytes then writes defaultIrradiance().
    std::optional<std::string> irradiance;
    bool withSpecular = true;
    bool withMipmaps = true;
    std::optional<std::string> specularDataPosition;
    std::optional<std::string> lodGenerationScale;
    // Entries written; -1 gives six per level of the width.
    int entryCount = -1;
    // Replaces the text of entry k (position and length as the file lays the faces out).
    std::function<std::string(int, std::size_t, std::size_t)> entry;
    // 4 gives the RGBA faces the reader accepts; 3 gives RGB faces, which it is expected to
    // refuse.
    int faceChannels = 4;
    // Bytes in the data area in front of the faces.
    std::size_t padding = 0;
    // Whether the 0 byte that separates the manifest from the data area is written.
    bool terminated = true;
    // When false the face bytes are left out, while the manifest goes on listing their ranges.
    bool withFaceData = true;
    std::optional<std::string> manifest; // replaces the whole manifest text
};

// Coefficient i is [i.5, i + 1, -i], so every one differs and a mix-up in order shows: "x" is
// [0.5, 1, -0] and "xy", the last, is [8.5, 9, -8]. The key order matches the indices the tests
// use on the loaded irradiance array.
std::string defaultIrradiance()
{
    std::ostringstream text;
    text << "{";
    const char* keys[9] = {"x", "y", "z", "xx", "yy", "zz", "yz", "zx", "xy"};
    for (int i = 0; i < 9; ++i)
        text << (i ? "," : "") << "\"" << keys[i] << "\":[" << i << ".5," << i + 1 << ",-" << i << "]";
    text << "}";
    return text.str();
}

// The level count the reader derives from a width it accepts (1 for the others).
int levelsOfWidth(double width)
{
    // Width 256 gives 8 + 1 = 9 levels and 2.9 is cut to 2, giving 2. Rounding the logarithm turns
    // 46340 (log2 just under 15.5) into 16 levels and 46341 (just over) into 17.
    return std::trunc(width) < 1.0 ? 1 : int(std::round(std::log2(std::trunc(width)))) + 1;
}

// Lays a file out as signature, manifest, 0 byte, padding, six face images. The faces are encoded
// first because the manifest in front of them has to state their positions and lengths.
std::string envBytes(const EnvSpec& caseInfo)
{
    std::vector<std::string> faces;
    std::vector<std::size_t> offsets;
    std::string faceData;
    for (int f = 0; f < 6; ++f) {
        // Positions count from the first face, not from the start of the data area. With padding,
        // a manifest is right only if specularDataPosition makes up for it.
        offsets.push_back(faceData.size());
        faces.push_back(encodedFace(f, caseInfo.faceChannels));
        faceData += faces.back();
    }
    // The width is parsed only when no entry count is given. std::stod throws on text such as
    // "abc" in quotes or 1e999, so cases with such widths must set entryCount.
    const int count = caseInfo.entryCount >= 0 ? caseInfo.entryCount : 6 * levelsOfWidth(std::stod(caseInfo.width));
    std::ostringstream m;
    m << "{\"width\":" << caseInfo.width;
    m << ",\"irradiance\":" << caseInfo.irradiance.value_or(defaultIrradiance());
    if (caseInfo.withSpecular) {
        m << ",\"specular\":{";
        if (caseInfo.withMipmaps) {
            m << "\"mipmaps\":[";
            for (int k = 0; k < count; ++k) {
                // All levels point at the same six images, entry 7 at face 1 for instance, so a
                // large width lengthens the manifest but not the data.
                const std::size_t position = offsets[k % 6], length = faces[k % 6].size();
                m << (k ? "," : "");
                if (caseInfo.entry)
                    m << caseInfo.entry(k, position, length);
                else
                    m << "{\"position\":" << position << ",\"length\":" << length << "}";
            }
            m << "],";
        }
        // The optional members bring their own trailing comma. The "unused" member written last
        // keeps the object valid JSON whichever of them are present.
        if (caseInfo.specularDataPosition)
            m << "\"specularDataPosition\":" << *caseInfo.specularDataPosition << ",";
        if (caseInfo.lodGenerationScale)
            m << "\"lodGenerationScale\":" << *caseInfo.lodGenerationScale << ",";
        m << "\"unused\":0}";
    }
    m << "}";
    // A replacement manifest affects only the text; the 0 byte, the padding and the faces still
    // follow according to their own fields.
    std::string bytes = caseInfo.signature + caseInfo.manifest.value_or(m.str());
    if (caseInfo.terminated)
        bytes.push_back('\0');
    return bytes + std::string(caseInfo.padding, '\x7F') + (caseInfo.withFaceData ? faceData : std::string());
}

// The case with its irradiance left out (the builder writes the default otherwise).
EnvSpec withoutIrradiance()
{
    EnvSpec caseInfo;
    // The mipmap list is empty although width 1 calls for six entries. The error expected for this
    // file is the one about irradiance, so that check has to come before the count.
    caseInfo.manifest = "{\"width\":1,\"specular\":{\"mipmaps\":[]}}";
    return caseInfo;
}

// Sends the log's error and info output into string streams, so tests can compare exact messages,
// and gives each test its own folder for the files it writes.
class EnvironmentFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setInfoStream(info);
        // The level-count message appears at 4 and not at 3, as LogsTheLevelCountAtInfoLevelFour
        // checks.
        qvn::setVerbosity(4);
    }
    // The log was given the fixture's own streams, which are destroyed after this call, so its
    // state is reset while they still exist.
    void TearDown() override { qvn::resetLogState(); }

    // Returns the full path so that the call can be passed straight to loadEnvFile. Tests reuse a
    // name to replace the earlier file.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (folder.path() / name).string();
        qvntest::writeFile(path, bytes);
        return path;
    }

    qvntest::ScratchFolder folder{"qvn-env"};
    std::ostringstream err;
    std::ostringstream info;
};

struct EnvCase {
    const char* name;
    // Applied to a fresh default EnvSpec, so a case states only its difference from a file that
    // loads.
    std::function<void(EnvSpec&)> change;
    bool loads;
    // The error line after "ERROR: "; <path> stands for the file's path. Matched as a prefix.
    std::string error;
    // Stays 0 for refused files, because a failed load has to report no levels.
    std::uint64_t levels = 0;
};

TEST_F(EnvironmentFiles, ReadsOrRefusesEachFile)
{
    // Gives every entry the same fixed position and length, ignoring the real layout. The strings
    // are captured by value because the returned function outlives this call's parameters.
    const auto entryWith = [](std::string position, std::string length) {
        return
            [=](int, std::size_t, std::size_t) { return "{\"position\":" + position + ",\"length\":" + length + "}"; };
    };
    const std::vector<EnvCase> cases = {
        {"width 256", [](EnvSpec& s) { s.width = "256"; }, true, "", 9},
        {"width 512, 60 entries", [](EnvSpec& s) { s.width = "512"; }, true, "", 10},
        {"width 46340 is the widest", [](EnvSpec& s) { s.width = "46340"; }, true, "", 16},
        {"fractional width truncates", [](EnvSpec& s) { s.width = "2.9"; }, true, "", 2},
        {"width 512, 59 entries",
         [](EnvSpec& s) {
             // Width 512 means 10 levels and 60 entries, so 59 is one short.
             s.width = "512";
             s.entryCount = 59;
         },
         false, "Wrong number of mipmaps on file: <path>"},
        {"RGB face", [](EnvSpec& s) { s.faceChannels = 3; }, false, "Could not load IBL cubemap.\n"},
        {"wrong signature", [](EnvSpec& s) { s.signature[3] = 'x'; }, false, "Invalid magic for file: <path>"},
        {"shorter than the signature",
         [](EnvSpec& s) {
             // With an empty manifest and no 0 byte, the file must still be refused for its
             // signature although nothing that follows can be checked.
             s.signature = "\x86\x16";
             s.manifest = "";
             s.terminated = false;
         },
         false, "Invalid magic for file: <path>"},
        {"empty manifest", [](EnvSpec& s) { s.manifest = ""; }, false, "Error parsing manifest: "},
        {"missing irradiance", [](EnvSpec& s) { s = withoutIrradiance(); }, false,
         "File manifest missing irradiance information: <path>"},
        {"missing specular", [](EnvSpec& s) { s.withSpecular = false; }, false,
         "File manifest missing specular information: <path>"},
        {"missing mipmaps", [](EnvSpec& s) { s.withMipmaps = false; }, false,
         "File manifest missing specular information: <path>"},
        {"width 0", [](EnvSpec& s) { s.width = "0"s; }, false, "Invalid cube map width in file: <path>"},
        {"width below 1", [](EnvSpec& s) { s.width = "0.5"; }, false, "Invalid cube map width in file: <path>"},
        {"negative width", [](EnvSpec& s) { s.width = "-256"; }, false, "Invalid cube map width in file: <path>"},
        {"width 46341",
         [](EnvSpec& s) {
             // 102 is 6 * 17, the count that fits the rounded level number, so the width is the
             // only thing wrong.
             s.width = "46341";
             s.entryCount = 102;
         },
         false, "Invalid cube map width in file: <path>"},
        {"huge width",
         [](EnvSpec& s) {
             // Derived from the width, the count would be 6 * 998 entries; six keep the manifest
             // small.
             s.width = "1e300";
             s.entryCount = 6;
         },
         false, "Invalid cube map width in file: <path>"},
        {"width not a number",
         [](EnvSpec& s) {
             s.width = "\"abc\"";
             s.entryCount = 6;
         },
         false, "Error parsing manifest: "},
        {"width beyond a double",
         [](EnvSpec& s) {
             s.width = "1e999";
             s.entryCount = 6;
         },
         false, "Error parsing manifest: "},
        {"negative position", [&](EnvSpec& s) { s.entry = entryWith("-1", "10"); }, false,
         "Cube map face data out of range in file: <path>"},
        {"length past the end", [&](EnvSpec& s) { s.entry = entryWith("0", "100000"); }, false,
         "Cube map face data out of range in file: <path>"},
        {"huge position", [&](EnvSpec& s) { s.entry = entryWith("1e300", "1"); }, false,
         "Cube map face data out of range in file: <path>"},
        {"position not a number", [&](EnvSpec& s) { s.entry = entryWith("null", "1"); }, false,
         "Error parsing manifest: "},
        {"entry not an object", [](EnvSpec& s) { s.entry = [](int, std::size_t, std::size_t) { return "7"; }; }, false,
         "Error parsing manifest: "},
        {"data offset past the end", [](EnvSpec& s) { s.specularDataPosition = "5000"; }, false,
         "Cube map face data out of range in file: <path>"},
        {"negative data offset", [](EnvSpec& s) { s.specularDataPosition = "-3"; }, false,
         "Cube map face data out of range in file: <path>"},
        {"manifest without its 0 byte",
         [](EnvSpec& s) {
             // PNG data contains 0 bytes, one of which could pass for the end of the manifest, so
             // the faces have to go as well.
             s.terminated = false;
             s.withFaceData = false;
         },
         false, "File manifest not terminated: <path>"},
        {"irradiance with two values", [](EnvSpec& s) { s.irradiance = "{\"x\":[1,2]}"; }, false,
         "File manifest missing irradiance information: <path>"},
        {"irradiance member missing",
         [](EnvSpec& s) {
             std::string text = defaultIrradiance();
             // The new key has the same length and leaves the other eight coefficients intact, so
             // exactly one member is missing.
             s.irradiance = text.replace(text.find("\"xy\""), 4, "\"qq\"");
         },
         false, "File manifest missing irradiance information: <path>"},
        {"irradiance value not a number", [](EnvSpec& s) { s.irradiance = "{\"x\":[1,\"a\",3]}"; }, false,
         "File manifest missing irradiance information: <path>"},
        {"root not an object", [](EnvSpec& s) { s.manifest = "[1,2]"; }, false, "Error parsing manifest: "},
        {"lodGenerationScale not a number", [](EnvSpec& s) { s.lodGenerationScale = "\"x\""; }, false,
         "Error parsing manifest: "},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        EnvSpec caseInfo;
        c.change(caseInfo);
        const std::string path = write("case.env", envBytes(caseInfo));
        // Clearing the streams lets the checks below see the output of this case alone.
        err.str("");
        info.str("");
        qvn::EnvironmentMap environment;
        EXPECT_EQ(qvn::loadEnvFile(environment, path), c.loads);
        EXPECT_EQ(environment.levelCount, c.levels);
        if (c.loads) {
            EXPECT_EQ(err.str(), "");
            for (std::uint64_t level = 0; level < c.levels; ++level)
                for (const qvnmat::Image& face : environment.levels[level].faces) {
                    // Every level has to hold six decoded faces, and their size is that of the
                    // image, not one derived from the level.
                    EXPECT_EQ(face.pixelType, qvnmat::RGBA8);
                    EXPECT_EQ(face.width, std::uint64_t(kFaceSide));
                    EXPECT_NE(face.data, nullptr);
                }
            // The level after the last one must stay empty. The check is skipped when the chain
            // fills the whole array, as there is no such level then.
            if (c.levels < qvn::kMaxEnvironmentLevels) {
                EXPECT_EQ(environment.levels[c.levels].faces[0].data, nullptr);
            }
        } else {
            std::string expected = c.error;
            // The newline added after the path makes these messages match up to the end of the
            // line. Errors without <path>, such as the parser's, are compared only as far as their
            // fixed beginning.
            if (const auto at = expected.find("<path>"); at != std::string::npos)
                expected.replace(at, 6, path + "\n");
            // 7 is the length of "ERROR: ".
            EXPECT_EQ(err.str().substr(0, 7 + expected.size()), "ERROR: " + expected) << err.str();
            const std::string lines = err.str();
            // A refused file must produce a single error line, so no follow-up message may come
            // after the first.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
            // A refusal after some faces were decoded must not leave any of them behind.
            for (const qvn::CubeLevel& level : environment.levels)
                for (const qvnmat::Image& face : level.faces)
                    EXPECT_EQ(face.data, nullptr);
        }
    }
}

TEST_F(EnvironmentFiles, LogsTheLevelCountAtInfoLevelFour)
{
    EnvSpec caseInfo;
    caseInfo.width = "256";
    const std::string path = write("sky.env", envBytes(caseInfo));
    qvn::EnvironmentMap environment;
    ASSERT_TRUE(qvn::loadEnvFile(environment, path));
    EXPECT_EQ(info.str(), "Loading .env cube map: 256px, 9 mipmaps\n");

    info.str("");
    // One level lower the same load succeeds without a message.
    qvn::setVerbosity(3);
    ASSERT_TRUE(qvn::loadEnvFile(environment, path));
    EXPECT_EQ(info.str(), "");
}

TEST_F(EnvironmentFiles, ReadsIrradianceScaleAndFacesAtTheirOffsets)
{
    // Reads texel 0 as RGBA, the one encodedFace gives a known colour for each face.
    const auto faceColour = [](const qvnmat::Image& face) {
        const std::uint8_t* p = face.data.get();
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    struct OffsetCase {
        const char* name;
        std::size_t padding;
        std::optional<std::string> dataPosition;
        std::optional<std::string> scale;
        double expectedScale;
    };
    // In the second case 37 bytes of padding are matched by an offset of 37, so the faces are
    // found again. An offset of 0 must act like none, and a missing scale must come out as 0.8.
    const std::vector<OffsetCase> cases = {
        {"faces at data + position, default scale", 0, std::nullopt, std::nullopt, 0.8},
        {"faces at data + offset + position", 37, "37", "1.5", 1.5},
        {"an offset of 0 given", 0, "0", "0.25", 0.25},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        EnvSpec caseInfo;
        caseInfo.width = "2"s;
        caseInfo.padding = c.padding;
        caseInfo.specularDataPosition = c.dataPosition;
        caseInfo.lodGenerationScale = c.scale;
        qvn::EnvironmentMap environment;
        ASSERT_TRUE(qvn::loadEnvFile(environment, write("offsets.env", envBytes(caseInfo))));
        EXPECT_DOUBLE_EQ(environment.lodGenerationScale, c.expectedScale);
        ASSERT_EQ(environment.levelCount, 2u);
        for (int level = 0; level < 2; ++level)
            for (int f = 0; f < 6; ++f) {
                // The largest value is 101 + 10 = 111, so nothing wraps around. Both levels expect
                // the same colours because their entries share the six images.
                const auto v = std::uint8_t(20 * f + 1);
                EXPECT_EQ(faceColour(environment.levels[level].faces[f]), (std::array<int, 4>{v, v + 5, v + 10, 255}));
            }
        // Index 0 is "x" and index 8 is "xy". The file says -0 for the last value of "x", which
        // compares equal to 0.
        EXPECT_EQ(environment.irradiance[0], (std::array<double, 3>{0.5, 1, 0}));
        EXPECT_EQ(environment.irradiance[8], (std::array<double, 3>{8.5, 9, -8}));
    }
    // Padding that the manifest does not announce puts every face range off its image.
    EnvSpec shifted;
    shifted.padding = 37;
    qvn::EnvironmentMap environment;
    EXPECT_FALSE(qvn::loadEnvFile(environment, write("shifted.env", envBytes(shifted))));
    // The shifted ranges still end inside the longer file, so the range check passes and the
    // failure is reported by the image decoding.
    EXPECT_EQ(err.str(), "ERROR: Could not load IBL cubemap.\n");
}

TEST_F(EnvironmentFiles, RefusesUnreadableFiles)
{
    qvn::EnvironmentMap environment;
    const std::string missing = (folder.path() / "missing.env").string();
    EXPECT_FALSE(qvn::loadEnvFile(environment, missing));
    EXPECT_EQ(err.str(), "ERROR: Failed to open file: " + missing + "\n");

    // A sparse file above the input limit is refused before anything is read.
    const std::string large = write("large.env", envBytes(EnvSpec{}));
    // The file was complete and loadable before it was stretched to one byte over 1 GiB, so the
    // size alone is the reason for refusal.
    std::filesystem::resize_file(large, (std::uintmax_t{1} << 30) + 1);
    err.str("");
    EXPECT_FALSE(qvn::loadEnvFile(environment, large));
    EXPECT_EQ(err.str(), "ERROR: Failed to read file: " + large + "\n");

    // An empty file counts as a failed read, unlike the two-byte file among the cases above, which
    // is reported for its signature.
    const std::string empty = write("empty.env", "");
    err.str("");
    EXPECT_FALSE(qvn::loadEnvFile(environment, empty));
    EXPECT_EQ(err.str(), "ERROR: Failed to read file: " + empty + "\n");
}

TEST_F(EnvironmentFiles, FailedLoadDropsAnEarlierEnvironment)
{
    EnvSpec good;
    good.width = "4";
    qvn::EnvironmentMap environment;
    ASSERT_TRUE(qvn::loadEnvFile(environment, write("good.env", envBytes(good))));
    // Width 4 gives log2(4) + 1 = 3 levels.
    ASSERT_EQ(environment.levelCount, 3u);
    EnvSpec bad;
    bad.entry = [](int k, std::size_t position, std::size_t length) {
        // The last face fails after five faces decoded.
        return "{\"position\":" + std::to_string(position) + ",\"length\":" + std::to_string(k == 5 ? 3 : length) + "}";
    };
    EXPECT_FALSE(qvn::loadEnvFile(environment, write("bad.env", envBytes(bad))));
    EXPECT_EQ(environment.levelCount, 0u);
    for (const qvn::CubeLevel& level : environment.levels)
        for (const qvnmat::Image& face : level.faces)
            EXPECT_EQ(face.data, nullptr);

    // The same object has to be usable again after a failed load.
    ASSERT_TRUE(qvn::loadEnvFile(environment, write("good.env", envBytes(good))));
    environment.releaseFaces();
    EXPECT_EQ(environment.levelCount, 0u);
    EXPECT_EQ(environment.levels[0].faces[0].data, nullptr);
    // Releasing also puts the pixel type back: loaded faces are RGBA8, a released one reports
    // RGBA32F.
    EXPECT_EQ(environment.levels[0].faces[0].pixelType, qvnmat::RGBA32F);
}

// Damages a good file in 2000 ways and checks that each load ends in one of two states: success
// with a first face present, or failure with no levels.
TEST_F(EnvironmentFiles, SurvivesRandomDamage)
{
    EnvSpec caseInfo;
    caseInfo.width = "2";
    const std::string original = envBytes(caseInfo);
    // Starts behind the signature, so the hit is the 0 byte that ends the manifest.
    const std::size_t manifestEnd = original.find('\0', 8);
    // With a fixed seed, and plain remainders instead of library distributions, the same damage is
    // repeated on every run, so a failing round can be reproduced by its number.
    std::mt19937 random(1234);
    int loaded = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = original;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // Every other round damages the manifest only, the others anything.
            const std::size_t at = random() % (round % 2 == 0 ? std::min(manifestEnd + 1, bytes.size()) : bytes.size());
            // An earlier edit may have cut the file short of the manifest's end, hence the
            // std::min above. A cut keeps at least one byte, so the remainder is never taken by 0.
            switch (random() % 4) {
            case 0: bytes[at] = char(random()); break;
            // Twenty characters that occur in JSON numbers and structure: they often leave text
            // that gets further into the parser than a random byte would.
            case 1: bytes[at] = "0123456789-.e,:[]{}\""[random() % 20]; break;
            case 2: bytes.resize(at + 1); break;
            default: bytes.insert(at, 1, char(random())); break;
            }
        }
        qvn::EnvironmentMap environment;
        const bool ok = qvn::loadEnvFile(environment, write("fuzz.env", bytes));
        loaded += ok;
        if (!ok) {
            EXPECT_EQ(environment.levelCount, 0u) << round;
        } else {
            EXPECT_NE(environment.levels[0].faces[0].data, nullptr) << round;
        }
    }
    // Damage to the face images or to unused bytes still loads; most damage does not.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 2000);
}

// ---- Built-in chains ---------------------------------------------------------------------

using ChainRgb = std::array<int, 3>;

// Chain faces are RGB8 with rows stored without gaps, so texel `index` starts at byte 3 * index;
// for row y and column x the index is y * width + x.
ChainRgb chainTexel(const qvnmat::Image& face, std::size_t index)
{
    const std::uint8_t* p = face.data.get() + 3 * index;
    return {p[0], p[1], p[2]};
}

struct ChainCase {
    const char* name;
    std::function<void(std::vector<qvn::CubeLevel>&)> fill;
    // 1 x 1 colours per face; a negative red leaves a face to the generated average.
    std::array<ChainRgb, 6> lastLevel;
};

TEST(BuiltInEnvironments, HaveTheChainShapeAndFixedColours)
{
    // The negative red serves as a marker, which no 8-bit colour can equal.
    const ChainRgb any{-1, 0, 0};
    const std::vector<ChainCase> cases = {
        {"default",
         qvn::fillDefaultEnvironment,
         {{{192, 202, 197}, {193, 202, 198}, {242, 255, 254}, {148, 148, 134}, {192, 201, 198}, {194, 203, 198}}}},
        {"sheen", qvn::fillSheenEnvironment, {{any, any, {237, 252, 251}, any, any, any}}},
    };
    // Byte offsets of the levels in one block per face: each is the sum of the RGB sizes before
    // it. 128 * 128 * 3 = 49152, plus 64 * 64 * 3 = 12288 gives 61440, and so on down to the 1 x 1
    // level at 65532.
    constexpr std::size_t kOffsets[8] = {0, 49152, 61440, 64512, 65280, 65472, 65520, 65532};
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with three levels to show that the fill sets the size to eight itself.
        std::vector<qvn::CubeLevel> levels(3);
        c.fill(levels);
        ASSERT_EQ(levels.size(), 8u);
        for (std::size_t level = 0; level < 8; ++level)
            for (const qvnmat::Image& face : levels[level].faces) {
                EXPECT_EQ(face.width, 128u >> level);
                EXPECT_EQ(face.height, 128u >> level);
                EXPECT_EQ(face.pixelType, qvnmat::RGB8);
                EXPECT_EQ(face.rowOrder, 0);
                EXPECT_EQ(face.wrapS, 1);
                EXPECT_EQ(face.wrapT, 1);
                EXPECT_EQ(face.minFilter, 1);
                EXPECT_EQ(face.colorSpace, 1);
            }
        for (std::size_t f = 0; f < 6; ++f) {
            SCOPED_TRACE(f);
            const std::uint8_t* block = levels[0].faces[f].data.get();
            // The pointers must lie inside the block of level 0: the levels of a face are one
            // piece of memory, not separate allocations.
            for (std::size_t level = 0; level < 8; ++level)
                EXPECT_EQ(levels[level].faces[f].data.get(), block + kOffsets[level]);
            const ChainRgb last = chainTexel(levels[7].faces[f], 0);
            if (c.lastLevel[f][0] >= 0) {
                EXPECT_EQ(last, c.lastLevel[f]);
            }
            // The chain stays smooth: the 2 x 2 level averages close to the 1 x 1 colour.
            for (int ch = 0; ch < 3; ++ch) {
                // The last level may be a fixed colour instead of an average, so the comparison
                // allows a difference of 8 per channel.
                double mean = 0.0;
                for (std::size_t t = 0; t < 4; ++t)
                    mean += chainTexel(levels[6].faces[f], t)[ch] / 4.0;
                EXPECT_NEAR(mean, last[ch], 8.0) << "channel " << ch;
            }
            // Each level below the first averages 2 x 2 texels of the one above.
            const qvnmat::Image& above = levels[3].faces[f];
            const qvnmat::Image& below = levels[4].faces[f];
            for (std::size_t y = 0; y < 8; ++y)
                for (std::size_t x = 0; x < 8; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        // Level 3 is 16 texels wide and level 4 is 8. Texel (1, 1) below covers
                        // indices 34, 35, 50 and 51 above.
                        const int sum = chainTexel(above, 2 * y * 16 + 2 * x)[ch] +
                                        chainTexel(above, 2 * y * 16 + 2 * x + 1)[ch] +
                                        chainTexel(above, (2 * y + 1) * 16 + 2 * x)[ch] +
                                        chainTexel(above, (2 * y + 1) * 16 + 2 * x + 1)[ch];
                        // Adding 2 before the division rounds to nearest, halves upwards: a sum of
                        // 10 gives 3, a sum of 9 gives 2.
                        EXPECT_EQ(chainTexel(below, y * 8 + x)[ch], (sum + 2) / 4);
                    }
        }
        // Sky above, ground below: on a side face the top memory row is brighter.
        const qvnmat::Image& side = levels[0].faces[0];
        // Compares green in column 64 of the first and the last row; the gap must be more than 40
        // steps.
        EXPECT_GT(chainTexel(side, 64)[1], chainTexel(side, 127 * 128 + 64)[1] + 40);

        // A second fill must hand out the same memory rather than a copy. Writing to a face's
        // texels would therefore change every chain filled from it.
        std::vector<qvn::CubeLevel> again;
        c.fill(again);
        for (std::size_t level = 0; level < 8; ++level)
            for (std::size_t f = 0; f < 6; ++f)
                EXPECT_EQ(again[level].faces[f].data.get(), levels[level].faces[f].data.get());
    }
    std::vector<qvn::CubeLevel> plain, sheen;
    qvn::fillDefaultEnvironment(plain);
    qvn::fillSheenEnvironment(sheen);
    // The two environments must not share a block, or one would show the other's colours.
    EXPECT_NE(plain[0].faces[2].data.get(), sheen[0].faces[2].data.get());
}

} // namespace
