/*
 * Turns the flags of what an export used into the extension lists at the root of the glTF
 * document. A fixed table decides the order of the names and which of them are also required. VRM
 * is handled apart from the table, because its name is listed only when its object is written, and
 * that object needs the asset's node references renumbered first.
 */
#include "formats/gltf/GltfWriteExtensions.h"

#include "asset/Asset.h"
#include "formats/gltf/GltfWriteJsonValues.h"

namespace qvnx::gltf {

namespace {

picojson::value stringArray(const std::vector<std::string>& names)
{
    picojson::array out;
    out.reserve(names.size());
    for (const std::string& name : names)
        out.emplace_back(name);
    return picojson::value(std::move(out));
}

} // namespace

void declaredExtensions(const ExtensionUse& use, std::vector<std::string>& used, std::vector<std::string>& required)
{
    // The order of "extensionsUsed"; the required ones keep the same relative order.
    const struct {
        bool on;
        const char* name;
        bool required;
    } table[] = {
        {use.unlit, "KHR_materials_unlit", false},
        {use.draco, "KHR_draco_mesh_compression", true},
        {use.ktx2, "KHR_texture_basisu", true},
        {use.webp, "EXT_texture_webp", true},
        {use.textureTransform, "KHR_texture_transform", false},
        {use.materials.pbrSpecularGlossiness, "KHR_materials_pbrSpecularGlossiness", false},
        {use.materials.clearcoat, "KHR_materials_clearcoat", false},
        {use.materials.transmission, "KHR_materials_transmission", false},
        {use.materials.sheen, "KHR_materials_sheen", false},
        {use.materials.specular, "KHR_materials_specular", false},
        {use.materials.volume, "KHR_materials_volume", false},
        {use.materials.ior, "KHR_materials_ior", false},
        {use.materials.iridescence, "KHR_materials_iridescence", false},
        {use.materials.emissiveStrength, "KHR_materials_emissive_strength", false},
        {use.lights, "KHR_lights_punctual", false},
    };
    for (const auto& entry : table) {
        if (!entry.on)
            continue;
        // Names are appended, so whatever the two lists already hold stays in front.
        used.emplace_back(entry.name);
        if (entry.required)
            required.emplace_back(entry.name);
    }
}

bool writeGltfExtensions(Asset& asset, picojson::object& root, const ExtensionUse& use, const NodeIndexMap& nodeIndices,
                         const TextureExportContext& context)
{
    std::vector<std::string> used;
    std::vector<std::string> required;
    declaredExtensions(use, used, required);

    picojson::object newExtensions;
    if (use.vrm && asset.vrmData.present) {
        // Has to run before the object is built, which relies on the asset's node references being
        // those of this export. VRM comes last in the used list and is not put among the required
        // ones.
        remapVrmNodeIndices(asset, nodeIndices);
        used.emplace_back("VRM");
        newExtensions["VRM"] = picojson::value(makeVrmExtension(asset, context));
    }

    // An empty list leaves the skeleton's empty array for the pruning to remove.
    if (!used.empty())
        root["extensionsUsed"] = stringArray(used);
    if (!required.empty())
        root["extensionsRequired"] = stringArray(required);

    if (!newExtensions.empty()) {
        // The lookup creates a null value when the root has no extensions yet, and the check below
        // turns that into an object.
        picojson::value& extensions = root["extensions"];
        if (!extensions.is<picojson::object>())
            extensions = picojson::value(picojson::object());
        // Members the earlier sections wrote (such as the lights) stay as they are.
        picojson::object& target = extensions.get<picojson::object>();
        // emplace does not overwrite, so a member of the same name already present wins over the
        // new one.
        for (auto& [name, value] : newExtensions)
            target.emplace(name, std::move(value));
    }
    return true;
}

} // namespace qvnx::gltf
