#include "raytrace/EnvironmentMap.h"

#include "core/Files.h"
#include "core/Log.h"
#include "image/texturefiles/DecodeLimits.h"
#include "image/texturefiles/StbDecoding.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <ostream>

namespace qvn {

void EnvironmentMap::releaseFaces()
{
    for (CubeLevel& level : levels)
        level = CubeLevel{};
    levelCount = 0;
}

namespace {

constexpr std::array<std::uint8_t, 8> kEnvSignature{0x86, 0x16, 0x87, 0x96, 0xF6, 0xD6, 0x96, 0x36};
constexpr std::array<const char*, 9> kIrradianceKeys{"x", "y", "z", "xx", "yy", "zz", "yz", "zx", "xy"};
// 2^(16 - 1/2): from here on the rounded log2 gives more than 16 levels.
constexpr double kFirstTooWideCubeMap = 46341.0;

// A refusal with its error line; the loader frees what it decoded and returns false.
struct EnvRefusal {
    std::string message;
};

[[noreturn]] void refuse(std::string message) { throw EnvRefusal{std::move(message)}; }

// The member of an object, or null when the value is not an object or has no such member.
const picojson::value* member(const picojson::value& object, const char* key)
{
    if (!object.is<picojson::object>())
        return nullptr;
    const picojson::object& members = object.get<picojson::object>();
    auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

// A byte offset or count of the manifest: finite, not negative, truncated, and at most
// limit (the data area's size) so that sums of such values cannot overflow.
std::size_t byteValue(const picojson::value& value, std::size_t limit, const std::string& path)
{
    const double number = value.get<double>(); // throws for a value that is not a number
    if (!std::isfinite(number) || number < 0.0 || std::trunc(number) > double(limit))
        refuse("Cube map face data out of range in file: " + path);
    return std::size_t(std::trunc(number));
}

void readIrradiance(EnvironmentMap& environment, const picojson::value& irradiance, const std::string& path)
{
    for (std::size_t i = 0; i < kIrradianceKeys.size(); ++i) {
        const picojson::value* entry = member(irradiance, kIrradianceKeys[i]);
        if (!entry || !entry->is<picojson::array>() || entry->get<picojson::array>().size() != 3)
            refuse("File manifest missing irradiance information: " + path);
        const picojson::array& rgb = entry->get<picojson::array>();
        for (std::size_t c = 0; c < 3; ++c) {
            if (!rgb[c].is<double>())
                refuse("File manifest missing irradiance information: " + path);
            environment.irradiance[i][c] = rgb[c].get<double>();
        }
    }
}

// The level count that the level-0 edge length gives: the rounded log2 plus one.
std::uint64_t levelCountOfWidth(const picojson::value& width, const std::string& path)
{
    const double number = width.get<double>();
    if (!std::isfinite(number) || std::trunc(number) < 1.0 || std::trunc(number) >= kFirstTooWideCubeMap)
        refuse("Invalid cube map width in file: " + path);
    const auto pixels = std::int32_t(std::trunc(number));
    const auto levels = std::uint64_t(std::round(std::log2(double(pixels)))) + 1;
    infoStream(4) << "Loading .env cube map: " << pixels << "px, " << levels << " mipmaps" << std::endl;
    return levels;
}

// Decodes one face from its byte range; the range is already checked against the data.
void decodeFace(qvnmat::Image& face, const std::uint8_t* bytes, std::size_t length)
{
    namespace stb = qvnx::image::stb;
    stb::ImageInfo info;
    if (!stb::infoFromMemory(bytes, length, info) || info.channels != 4 || info.width <= 0 || info.height <= 0 ||
        !qvnx::image::imageSizeWithinBudget(std::uint64_t(info.width), std::uint64_t(info.height)))
        refuse("Could not load IBL cubemap.");
    std::uint8_t* pixels = stb::loadFromMemory(bytes, length, info);
    if (!pixels)
        refuse("Could not load IBL cubemap.");
    face = qvnmat::Image{};
    face.adoptPixels(pixels); // owned by the face from here on, also when the check below fails
    if (info.channels != 4)
        refuse("Could not load IBL cubemap.");
    face.width = std::uint64_t(info.width);
    face.height = std::uint64_t(info.height);
    face.pixelType = qvnmat::RGBA8;
}

void readSpecularChain(EnvironmentMap& environment, const picojson::value& specular, std::uint64_t levels,
                       const std::uint8_t* data, std::size_t dataSize, const std::string& path)
{
    const picojson::array& mipmaps = member(specular, "mipmaps")->get<picojson::array>();
    if (mipmaps.size() != 6 * levels)
        refuse("Wrong number of mipmaps on file: " + path);
    const picojson::value* start = member(specular, "specularDataPosition");
    const std::size_t offset0 = start ? byteValue(*start, dataSize, path) : 0;
    for (std::size_t k = 0; k < mipmaps.size(); ++k) {
        const picojson::value& entry = mipmaps[k];
        const std::size_t position = byteValue(entry.get("position"), dataSize, path);
        const std::size_t length = byteValue(entry.get("length"), dataSize, path);
        // Each term is at most dataSize (below 2^31), so the sum cannot wrap.
        if (offset0 + position + length > dataSize)
            refuse("Cube map face data out of range in file: " + path);
        decodeFace(environment.levels[k / 6].faces[k % 6], data + offset0 + position, length);
    }
    const picojson::value* scale = member(specular, "lodGenerationScale");
    environment.lodGenerationScale = scale ? scale->get<double>() : 0.8;
}

void readEnvBytes(EnvironmentMap& environment, const std::vector<std::uint8_t>& bytes, const std::string& path)
{
    if (bytes.size() < kEnvSignature.size() || !std::equal(kEnvSignature.begin(), kEnvSignature.end(), bytes.begin()))
        refuse("Invalid magic for file: " + path);
    const auto manifestBegin = bytes.begin() + std::ptrdiff_t(kEnvSignature.size());
    const auto manifestEnd = std::find(manifestBegin, bytes.end(), std::uint8_t(0));
    if (manifestEnd == bytes.end())
        refuse("File manifest not terminated: " + path);
    const std::uint8_t* data = bytes.data() + (manifestEnd - bytes.begin()) + 1;
    const std::size_t dataSize = std::size_t(bytes.end() - manifestEnd) - 1;

    picojson::value manifest;
    std::string parseError;
    picojson::parse(manifest, manifestBegin, manifestEnd, &parseError);
    if (!parseError.empty())
        refuse("Error parsing manifest: " + parseError);

    if (!manifest.is<picojson::object>())
        refuse("Error parsing manifest: the manifest is not an object");
    const picojson::value& root = manifest;
    const picojson::value* irradiance = member(root, "irradiance");
    if (!irradiance)
        refuse("File manifest missing irradiance information: " + path);
    const picojson::value* specular = member(root, "specular");
    if (!specular || !member(*specular, "mipmaps"))
        refuse("File manifest missing specular information: " + path);
    readIrradiance(environment, *irradiance, path);
    const std::uint64_t levels = levelCountOfWidth(root.get("width"), path);
    readSpecularChain(environment, *specular, levels, data, dataSize, path);
    environment.levelCount = levels;
}

} // namespace

bool loadEnvFile(EnvironmentMap& environment, const std::string& path)
{
    environment.releaseFaces();
    std::vector<std::uint8_t> bytes;
    std::string readError;
    if (!readWholeFile(path, bytes, readError)) {
        const bool cannotOpen = readError == "cannot open file" || readError == "not a regular file";
        errorStream(1) << (cannotOpen ? "Failed to open file: " : "Failed to read file: ") << path << std::endl;
        return false;
    }
    std::optional<std::string> failure;
    try {
        readEnvBytes(environment, bytes, path);
    } catch (const EnvRefusal& refusal) {
        failure = refusal.message;
    } catch (const std::exception& typeError) {
        // The JSON library reports a value of the wrong type (and a number it cannot hold)
        // by throwing; such a manifest is refused like any other bad file.
        const std::string text = typeError.what();
        failure = "Error parsing manifest: " + (text.empty() ? std::string("number out of range") : text);
    }
    if (failure) {
        environment.releaseFaces();
        errorStream(1) << *failure << std::endl;
        return false;
    }
    return true;
}

} // namespace qvn
