// The textures of connected shader inputs: the texture-node chain (texture, transform,
// primvar reader) read into a UsdTextureInfo, the image file resolved, decoded once and cut
// to the channels the connection names, and textures shared through the texture context.
#include "core/Files.h"
#include "core/Log.h"
#include "formats/usd/UsdMaterialImport.h"
#include "formats/usd/lib/layer/Resolver.h"
#include "formats/usd/lib/schema/Shade.h"
#include "image/ChannelOps.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/TextureImage.h"
#include "settings/RootSettings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>

namespace qvnx {

namespace {

// A chain is read to this depth, so that a connection loop ends.
constexpr int kMaxChainDepth = 100;

// The shader an input is connected to; false when it is connected to none.
bool inputSourceShader(const qvnusd::Attribute& input, qvnusd::Prim& shader)
{
    qvnusd::ShadeSource source;
    if (!qvnusd::connectedSource(input, source) || !isUsdShader(source.prim))
        return false;
    shader = source.prim;
    return true;
}

template <class T>
bool readInputValue(const qvnusd::Attribute& input, T& out)
{
    return input.isValid() && input.get(out);
}

// Reads a token-valued input into the primvar name; true when that name is now non-empty.
bool readTokenInput(const qvnusd::Attribute& input, UsdTextureInfo& info)
{
    qvnusd::Token token;
    if (!readInputValue(input, token))
        return false;
    info.primvarName = token.str();
    return !info.primvarName.empty();
}

void readWrap(const qvnusd::Attribute& input, std::int32_t& wrap)
{
    qvnusd::Token token;
    if (!readInputValue(input, token))
        return;
    if (token.str() == "clamp")
        wrap = qvnmat::TextureSampler::kClampToEdge;
    else if (token.str() == "mirror")
        wrap = qvnmat::TextureSampler::kMirroredRepeat;
}

void readTextureNodeInputs(const qvnusd::Prim& shader, UsdTextureInfo& info)
{
    qvnusd::Float4 scale;
    if (readInputValue(qvnusd::shadeInput(shader, "scale"), scale))
        info.colorScale = scale.v;
    readWrap(qvnusd::shadeInput(shader, "wrapS"), info.wrapS);
    readWrap(qvnusd::shadeInput(shader, "wrapT"), info.wrapT);
}

void readTransformNodeInputs(const qvnusd::Prim& shader, UsdTextureInfo& info, bool arkit)
{
    float degrees = 0.0F;
    if (readInputValue(qvnusd::shadeInput(shader, "rotation"), degrees)) {
        const auto radians = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
        info.rotation = info.hasTransform ? info.rotation + radians : radians;
    }
    qvnusd::Float2 translation;
    if (readInputValue(qvnusd::shadeInput(shader, "translation"), translation))
        for (int i = 0; i < 2; ++i)
            info.offset[i] = info.hasTransform ? info.offset[i] + translation[i] : translation[i];
    qvnusd::Float2 scale;
    if (readInputValue(qvnusd::shadeInput(shader, "scale"), scale))
        for (int i = 0; i < 2; ++i)
            info.scale[i] = info.hasTransform ? info.scale[i] * scale[i] : scale[i];
    convertUsdTextureOffset(info, arkit);
    info.hasTransform = true;
}

// A primvar reader names its primvar by a token input, or by a connection to a token
// input of the material interface.
void readPrimvarReaderInputs(const qvnusd::Prim& shader, UsdTextureInfo& info)
{
    for (const qvnusd::Attribute& input : qvnusd::authoredInputs(shader)) {
        if (readTokenInput(input, info))
            continue;
        for (const qvnusd::ShadeSource& source : qvnusd::connectedSources(input)) {
            const qvnusd::Attribute sourceAttribute = source.isOutput ? qvnusd::shadeOutput(source.prim, source.name)
                                                                      : qvnusd::shadeInput(source.prim, source.name);
            if (sourceAttribute.typeName().str() == "token")
                readTokenInput(sourceAttribute, info);
        }
    }
}

void readTextureChain(const qvnusd::Prim& shader, int depth, UsdTextureInfo& info, bool arkit)
{
    if (depth > kMaxChainDepth)
        return;
    const std::string id = qvnusd::shaderId(shader).str();
    if (id.empty())
        return;
    std::string next;
    if (id == "UsdUVTexture") {
        next = "st";
        readTextureNodeInputs(shader, info);
    } else if (id == "UsdTransform2d") {
        next = "in";
        readTransformNodeInputs(shader, info, arkit);
    } else if (id == "UsdPrimvarReader_float2") {
        readPrimvarReaderInputs(shader, info);
    }
    qvnusd::Prim source;
    if (!next.empty() && inputSourceShader(qvnusd::shadeInput(shader, next), source))
        readTextureChain(source, depth + 1, info, arkit);
}

// The layer whose opinion gives the attribute's default value, to anchor an asset path to.
const qvnusd::Layer* layerOfDefaultValue(const qvnusd::Attribute& attribute)
{
    const std::string name = attribute.name().str();
    for (const qvnusd::PrimSpecRef& ref : attribute.prim().primIndex().layerRecords) {
        const qvnusd::PropertySpec* property = ref.layer->property(ref.path.appendProperty(name));
        if (property && !property->isRelationship && property->defaultValue)
            return ref.layer;
    }
    return nullptr;
}

// The image path of a texture node's "file" input; empty when it has none. The authored
// path is resolved against the layer that wrote it; failing that it is taken relative to
// the input file's folder.
std::string textureFilePath(const qvnusd::Prim& source, const image::TextureImportContext& context)
{
    const qvnusd::Attribute file = qvnusd::shadeInput(source, "file");
    qvnusd::AssetPath asset;
    if (!readInputValue(file, asset) || asset.authored.empty())
        return {};
    const std::string& base = context.getBaseDirectory();
    if (base.empty())
        return asset.authored;
    if (const qvnusd::Layer* layer = layerOfDefaultValue(file))
        if (std::string resolved = qvnusd::resolveAssetPath(*layer, asset.authored); !resolved.empty())
            return resolved;
    return (std::filesystem::path(base) / asset.authored).string();
}

bool failedBefore(const image::TextureImportContext& context, const std::string& path)
{
    const auto& failed = context.getUndecodedImages();
    return std::any_of(failed.begin(), failed.end(), [&](const auto& entry) { return entry.uri == path; });
}

// The decoded image of a file, decoded once per path. Only regular files are opened and,
// with the subfolder restriction, only those inside the input's folder; a path that failed
// once is not tried again.
image::TextureImportContext::ImagePtr decodedImageOf(const std::string& path, image::TextureImportContext& context)
{
    if (auto known = context.findImageByUri(path))
        return known;
    if (failedBefore(context, path))
        return nullptr;
    std::string opened = path;
    bool readable = qvnusd::isRegularFile(path);
    if (readable && settings::systemSettings().restrictToSubfolders.value) {
        const std::string& base = context.getBaseDirectory();
        readable = isPathInsideBase(base.empty() ? std::string(".") : base, path, opened);
    }
    auto image = readable ? std::make_shared<qvnmat::TextureImage>(opened, false) : nullptr;
    // A file that cannot be decoded is named with its material by the caller.
    if (!image || !image->ensureHeader() || !image->ensureDecoded(false)) {
        context.recordUndecodedImage(path, "", "", -1);
        return nullptr;
    }
    context.registerImage(image, path, -1);
    return image;
}

// The channels an output name selects of an image with that many channels.
std::vector<int> selectedChannels(const std::string& outputName, int channelCount)
{
    std::vector<int> channels;
    for (const char c : outputName) {
        const std::size_t position = std::string_view("rgba").find(c);
        if (position != std::string_view::npos && static_cast<int>(position) < channelCount)
            channels.push_back(static_cast<int>(position));
    }
    return channels;
}

int channelCountOfPixelType(std::int32_t type)
{
    if (type < 0 || type > 11)
        return 0;
    return type / 3 + 1;
}

std::shared_ptr<qvnmat::Texture> loadUsdTexture(const std::string& path, const std::string& outputName,
                                                const UsdTextureInfo& info, image::TextureImportContext& context)
{
    const image::TextureImportContext::ImagePtr image = decodedImageOf(path, context);
    if (!image)
        return nullptr;
    const std::vector<int> channels = selectedChannels(outputName, channelCountOfPixelType(image->getPixelType()));
    if (channels.empty())
        return nullptr;
    image::TextureImportContext::ImagePtr& derived = context.channelImages[image][channels];
    if (!derived)
        derived = image::selectChannels(image, channels);
    if (!derived)
        return nullptr;

    qvnmat::TextureSampler sampler;
    sampler.wrapS = info.wrapS;
    sampler.wrapT = info.wrapT;
    if (auto shared = context.findByName(derived, outputName, sampler))
        return shared;
    auto texture = std::make_shared<qvnmat::Texture>(derived);
    texture->sampler = sampler;
    context.insert(texture, -1, derived, outputName);
    return texture;
}

} // namespace

bool isUsdShader(const qvnusd::Prim& prim) { return prim.isValid() && prim.typeName().str() == "Shader"; }

void warnUnreadUsdTexture(const qvnusd::Prim& shader, const image::TextureImportContext& context)
{
    if (!isUsdShader(shader))
        return;
    const std::string path = textureFilePath(shader, context);
    if (path.empty() || context.findImageByUri(path) || failedBefore(context, path))
        return;
    qvn::logWarning(1) << "Skipping texture file '" << path << "' of shader '" << shader.path().text()
                       << "': no material input reads it." << std::endl;
}

void convertUsdTextureOffset(UsdTextureInfo& info, bool arkit)
{
    const double tx = info.offset[0];
    const double ty = info.offset[1];
    const double sx = info.scale[0];
    const double sy = info.scale[1];
    const double c = std::cos(static_cast<double>(info.rotation));
    const double n = std::sin(static_cast<double>(info.rotation));
    double x = 0.0;
    double y = 0.0;
    if (arkit) {
        x = sx * (c * tx - n * (ty + 1.0));
        y = 1.0 - sy * (n * tx + c * (ty + 1.0));
    } else {
        x = tx - sy * n;
        y = 1.0 - sy * c - ty;
    }
    info.offset = {static_cast<float>(x), static_cast<float>(y)};
}

UsdInputTexture readUsdInputTexture(const qvnusd::Attribute& input, image::TextureImportContext& context)
{
    UsdInputTexture result;
    qvnusd::ShadeSource source;
    if (!qvnusd::connectedSource(input, source))
        return result;
    result.outputName = source.name;
    const bool arkit = settings::processorSettings().import.USD.profile.value == settings::EUsdImportProfile::kArkit;
    UsdTextureInfo info;
    if (isUsdShader(source.prim))
        readTextureChain(source.prim, 0, info, arkit);
    result.colorScale = info.colorScale;
    result.primvarName = info.primvarName;
    if (info.hasTransform) {
        result.transform.offset = {info.offset[0], info.offset[1]};
        result.transform.rotation = info.rotation;
        result.transform.scale = {info.scale[0], info.scale[1]};
    }
    const std::string path = textureFilePath(source.prim, context);
    if (!path.empty()) {
        result.texture = loadUsdTexture(path, result.outputName, info, context);
        if (!result.texture && !context.findImageByUri(path)) {
            result.lostFile = path;
            result.lostFileProblem = qvnusd::isRegularFile(path) ? qvnmat::TextureFileProblem::Undecodable
                                                                 : qvnmat::TextureFileProblem::Missing;
        }
    }
    return result;
}

} // namespace qvnx
