/*
 * Chooses a texture's base name by trying the naming script, then the image's own name if
 * requested, then a pattern built from settings, material index and texture type. The first two
 * pass through usableName, whose empty result moves the choice on to the next rule. Nothing here
 * remembers names already given, so two requests can yield the same one.
 */
#include "material/TextureNaming.h"

#include "core/SafeFileName.h"
#include "core/ScriptArgument.h"
#include "core/SettingsAccess.h"
#include "material/Material.h"
#include "material/ScriptEngine.h"
#include "material/Texture.h"

namespace qvnmat {
namespace {

// The candidate as one safe path component, or "" when nothing of it survives (so that the
// next rule applies). The safe form of a name that reduces to nothing is "_"; a "_" that
// stands for a kept "_" or a replaced separator is a real result.
std::string usableName(const std::string& candidate)
{
    if (candidate.empty())
        return {};
    std::string safe = safeFileNameComponent(candidate);
    if (safe == "_" && candidate.find_first_of("_/\\") == std::string::npos)
        return {};
    return safe;
}

} // namespace

std::string materialIndexPart(std::uint64_t index) { return "material" + std::to_string(index) + "_"; }

// With the prefix "p_", index 3 and a type name "x" the result is "p_material3_x"; the underscore
// before the type comes from materialIndexPart.
std::string defaultTextureName(const std::string& indexPart, const std::string& typeName)
{
    return qvnx::settingsAccess().stringParameter(qvnx::parameters::kStringTextureMapFilePrefix) + indexPart + typeName;
}

std::string evalTextureNamingScript(const TextureNamingRequest& request)
{
    const std::string script =
        qvn::readScriptArgument(qvnx::settingsAccess().stringParameter(qvnx::parameters::kStringTextureNamingScript));
    // Returning before the engine and the variables are set up also means that no image is read
    // when there is no script.
    if (script.empty())
        return {};

    const std::unique_ptr<qvnx::IScriptEngine> engine = qvnx::createScriptEngine();
    const std::shared_ptr<TextureImage> image = request.texture ? request.texture->image : nullptr;
    engine->defineUnsigned("material.index", request.materialIndex);
    // A request without a material counts as opaque and has an empty name.
    engine->defineBoolean("material.isOpaque", !request.material || request.material->transparencyKind() == Opaque);
    engine->defineString("material.name", request.material ? request.material->getName() : std::string());
    engine->defineUnsigned("texture.width", image ? image->getWidth() : 0);
    engine->defineUnsigned("texture.height", image ? image->getHeight() : 0);
    engine->defineString("texture.type", textureTypeName(request.textureType));
    // getImage decodes the image if needed, so a script costs a full decode even if it never uses
    // this variable. The width and height above need only the header.
    engine->defineUnsigned("texture.numChannels",
                           image ? static_cast<std::uint64_t>(channelCountOf(image->getImage().pixelType)) : 0);
    return engine->evaluate(script, "(eval)");
}

std::string getTextureBaseName(const TextureNamingRequest& request)
{
    if (std::string scripted = usableName(evalTextureNamingScript(request)); !scripted.empty())
        return scripted;
    if (request.keepImageName && request.texture && request.texture->image) {
        if (std::string kept = usableName(request.texture->image->getName()); !kept.empty())
            return kept;
    }
    return defaultTextureName(materialIndexPart(request.materialIndex), textureTypeName(request.textureType));
}

} // namespace qvnmat
