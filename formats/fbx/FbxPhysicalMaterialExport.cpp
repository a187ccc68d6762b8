#include "formats/fbx/FbxExport.h"
#include "formats/fbx/FbxExportSlots.h"
#include "formats/fbx/sdk/FbxPropertyTypes.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace qvnx {

namespace {

using qvnfbx::MaterialPropertyKind;
using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;

// Inches in a metre: the Physical material's transmission depth is in inches.
constexpr double kInchesPerMetre = 39.37007874015748;

constexpr std::pair<AttributeSlot, const char*> kNumberParameters[] = {
    {qvnmat::Metallic, "metalness"},
    {qvnmat::Roughness, "roughness"},
    {qvnmat::Clearcoat, "coating"},
    {qvnmat::ClearcoatRoughness, "coat_roughness"},
    {qvnmat::Transmission, "transparency"},
    {qvnmat::SheenRoughness, "sheen_roughness"},
    {qvnmat::IOR, "trans_ior"},
};

constexpr std::pair<AttributeSlot, const char*> kColorParameters[] = {
    {qvnmat::BaseColor, "base_color"},         {qvnmat::Emissive, "emit_color"},
    {qvnmat::SheenColor, "sheen_color"},       {qvnmat::SpecularColor, "refl_color"},
    {qvnmat::AttenuationColor, "trans_color"},
};

std::vector<qvnfbx::Value> colorValues(const MaterialValue& c) { return {c[0], c[1], c[2], c[3]}; }

// The writer of one material's "3dsMax|Parameters" block: every parameter is flagged
// animatable and gets an entry in the implementation's binding table.
class PhysicalMaterialWriter {
public:
    PhysicalMaterialWriter(const qvnmat::SlotMaterial& material, FbxExportContext& context)
        : material_(material), context_(context)
    {
        const std::string name = material.getName();
        fbx_ = context.scene->createMaterial(name, qvnfbx::Material::Kind::Surface);
        implementation_ =
            qvnfbx::addImplementation(*context.scene, *fbx_, name + "_Implementation", "StandardSSL", "root", {});
        implementation_->renderApi = "OSL";
        implementation_->languageVersion = "1.0.1";
        implementation_->bindingTableName = "root";
        qvnfbx::addMaterialProperty(*fbx_, "3dsMax", MaterialPropertyKind::Compound);
        qvnfbx::addMaterialProperty(*fbx_, "3dsMax|ORIGINAL_MTL", MaterialPropertyKind::String,
                                    {std::string("PHYSICAL_MTL")});
        qvnfbx::addMaterialProperty(*fbx_, "3dsMax|Parameters", MaterialPropertyKind::Compound);
    }

    void write()
    {
        writeTextureParameters();
        writeNumberParameters();
        writeColorParameters();
        if (material_.getTextureInstance(qvnmat::TSNormal))
            parameter("normalCameraUsedAs", MaterialPropertyKind::Int, {std::int32_t{1}});
        writeTransmission();
        parameter("thin_film", MaterialPropertyKind::Double, {0.0});
        parameter("thin_film_thickness", MaterialPropertyKind::Double, {0.0});
        writeStandardSurface();
        context_.materials.push_back(fbx_);
    }

private:
    void parameter(const std::string& name, MaterialPropertyKind kind, std::vector<qvnfbx::Value> values = {})
    {
        const std::string fullName = "3dsMax|Parameters|" + name;
        qvnfbx::addMaterialProperty(*fbx_, fullName, kind, std::move(values));
        implementation_->bindings.push_back({fullName, name});
    }

    void objectParameter(const std::string& name, qvnfbx::Texture* texture)
    {
        parameter(name, MaterialPropertyKind::ObjectReference);
        fbx_->sources.push_back({"3dsMax|Parameters|" + name, texture});
    }

    // A constant colour as a file-less 3ds Max map.
    qvnfbx::Texture* valueColorMap(const MaterialValue& colour)
    {
        qvnfbx::FileTexture* map = context_.scene->createFileTexture("value");
        markAs3dsMaxMap(*map);
        addMapParameter(*map, "solidcolor", MaterialPropertyKind::Color, colorValues(colour));
        addMapParameter(*map, "mapEnabled", MaterialPropertyKind::Bool, {std::int32_t{0}});
        addMapParameter(*map, "gamma", MaterialPropertyKind::Double, {1.0});
        return map;
    }

    // The texture as the normal layer, then one constant colour per factor with its blend mode.
    void layeredMap(const std::string& name, qvnfbx::Texture* texture, const std::vector<MaterialValue>& colours,
                    const std::vector<int>& blendModes)
    {
        std::vector<qvnfbx::LayeredTexture::TextureLayer> layers{{texture, qvnfbx::kBlendNormal, 1.0}};
        for (std::size_t i = 0; i < colours.size(); ++i)
            layers.push_back(
                {valueColorMap(colours[i]), i < blendModes.size() ? blendModes[i] : qvnfbx::kBlendModulate, 1.0});
        qvnfbx::LayeredTexture* layered = context_.scene->createLayeredTexture("layer");
        layered->layers = std::move(layers);
        objectParameter(name, layered);
    }

    void writeTextureParameters()
    {
        for (const FbxTextureSlot& row : kFbxTextureSlots) {
            const std::shared_ptr<qvnmat::TextureInstance> instance = material_.getTextureInstance(row.slot);
            const auto entry = instance ? context_.textures.find(instance.get()) : context_.textures.end();
            if (entry == context_.textures.end() || entry->second.empty())
                continue;
            for (const auto& [name, texture] : entry->second)
                writeTextureParameter(row.slot, name, texture);
            if (row.slot == qvnmat::TSNormal)
                objectParameter("normalCamera", entry->second.begin()->second);
        }
    }

    void writeTextureParameter(AttributeSlot slot, const std::string& name, qvnfbx::Texture* texture)
    {
        // An instance on two slots has its texture objects listed once, under the names of the
        // first slot; the second walk over them finds them written.
        if (!textureParameters_.insert(name).second)
            return;
        const bool cutout = name == "cutout_map";
        const bool factor = slotHasFactor(material_, slot, cutout);
        const bool maskCutout = cutout && material_.alphaMode == qvnmat::MASK;
        if (!factor && !maskCutout) {
            objectParameter(name, texture);
            return;
        }
        std::vector<MaterialValue> colours;
        std::vector<int> blendModes;
        if (factor) {
            factored_.insert(slot);
            const MaterialValue value = *material_.getValue(slot);
            if (slot != qvnmat::BaseColor)
                colours.push_back(value);
            else if (cutout)
                colours.push_back(MaterialValue(value[3], value[3], value[3], 1));
            else
                colours.push_back(MaterialValue(value[0], value[1], value[2], 1));
            blendModes.push_back(qvnfbx::kBlendModulate);
        }
        if (maskCutout) {
            const double c = std::clamp(material_.alphaCutoff, 0.0, 1.0);
            colours.push_back(MaterialValue(1 - c, 1 - c, 1 - c, 1));
            blendModes.push_back(qvnfbx::kBlendHardmix);
        }
        layeredMap(name, texture, colours, blendModes);
    }

    void writeNumberParameters()
    {
        for (const auto& [slot, name] : kNumberParameters) {
            const MaterialValue* value = material_.getValue(slot);
            if (value && !factored_.count(slot))
                parameter(name, MaterialPropertyKind::Double, {(*value)[0]});
        }
    }

    void writeColorParameters()
    {
        for (const auto& [slot, name] : kColorParameters) {
            const MaterialValue* value = material_.getValue(slot);
            if (!value || factored_.count(slot))
                continue;
            MaterialValue colour = *value;
            if (slot == qvnmat::SheenColor)
                parameter("sheen", MaterialPropertyKind::Double, {1.0});
            // A base colour alpha without a map has no Physical parameter of its own: the
            // standard "Opacity" written beside the block carries it.
            if (slot == qvnmat::BaseColor)
                colour[3] = 1.0;
            parameter(name, MaterialPropertyKind::Color, colorValues(colour));
        }
    }

    // The file texture written for a map of a slot; null when the slot has no map.
    qvnfbx::Texture* slotFile(AttributeSlot slot, const std::string& mapName) const
    {
        const std::shared_ptr<qvnmat::TextureInstance> instance = material_.getTextureInstance(slot);
        const auto entry = instance ? context_.textures.find(instance.get()) : context_.textures.end();
        if (entry == context_.textures.end())
            return nullptr;
        const auto map = entry->second.find(mapName);
        return map == entry->second.end() ? nullptr : map->second;
    }

    // A standard surface property, and the file texture connected to it when there is one.
    void standardProperty(const std::string& name, std::vector<qvnfbx::Value> values, qvnfbx::Texture* file = nullptr)
    {
        fbx_->properties.set(qvnfbx::standardProperty(name, std::move(values)));
        if (file)
            fbx_->sources.push_back({name, file});
    }

    double scalar(AttributeSlot slot, double fallback) const
    {
        const MaterialValue* value = material_.getValue(slot);
        return value ? (*value)[0] : fallback;
    }

    // The classic surface properties and their maps, for readers that do not know the
    // Physical material: diffuse, transparency for masked and blended materials, shininess
    // from the roughness, reflection from the metalness, the normal map and emission. Only
    // texture objects with a file are connected to them.
    void writeStandardSurface()
    {
        const MaterialValue* base = material_.getValue(qvnmat::BaseColor);
        const MaterialValue colour = base ? *base : MaterialValue(1, 1, 1, 1);
        standardProperty("DiffuseColor", {colour[0], colour[1], colour[2]},
                         slotFile(qvnmat::BaseColor, "base_color_map"));
        standardProperty("DiffuseFactor", {1.0});

        const MaterialValue* opacity = material_.getValue(qvnmat::Opacity);
        const double alpha = opacity ? (*opacity)[0] : colour[3];
        if (material_.alphaMode != qvnmat::OPAQUE || alpha < 1.0) {
            qvnfbx::Texture* cutout = slotFile(qvnmat::BaseColor, "cutout_map");
            if (!cutout)
                cutout = slotFile(qvnmat::Opacity, "cutout_map");
            // The opacity map goes where the common readers take an alpha map; the factor and
            // "Opacity" carry the plain value.
            standardProperty("TransparencyFactor", {1.0 - alpha});
            standardProperty("Opacity", {alpha});
            if (cutout)
                standardProperty("TransparentColor", {1.0, 1.0, 1.0}, cutout);
        }

        // Shininess as the exponent readers turn back into roughness: 100 (1 - roughness)^2.
        const double given = scalar(qvnmat::Roughness, 1.0);
        const double roughness = std::isnan(given) ? 1.0 : std::clamp(given, 0.0, 1.0);
        const double shininess = 100.0 * (1.0 - roughness) * (1.0 - roughness);
        standardProperty("ShininessExponent", {shininess}, slotFile(qvnmat::Roughness, "roughness_map"));
        standardProperty("Shininess", {shininess});
        standardProperty("ReflectionFactor", {scalar(qvnmat::Metallic, 1.0)},
                         slotFile(qvnmat::Metallic, "metalness_map"));

        if (qvnfbx::Texture* normal = slotFile(qvnmat::TSNormal, "bump_map"))
            standardProperty("NormalMap", {0.0, 0.0, 0.0}, normal);

        qvnfbx::Texture* emissiveMap = slotFile(qvnmat::Emissive, "emit_color_map");
        const MaterialValue* emissive = material_.getValue(qvnmat::Emissive);
        if (emissive || emissiveMap) {
            const MaterialValue glow = emissive ? *emissive : MaterialValue(1, 1, 1, 1);
            standardProperty("EmissiveColor", {glow[0], glow[1], glow[2]}, emissiveMap);
            standardProperty("EmissiveFactor", {scalar(qvnmat::EmissiveStrength, 1.0)});
        }
    }

    void writeTransmission()
    {
        const MaterialValue* transmission = material_.getValue(qvnmat::Transmission);
        if (!transmission || !((*transmission)[0] > 0))
            return;
        const MaterialValue* thickness = material_.getValue(qvnmat::Thickness);
        const bool thinWalled = !thickness || (*thickness)[0] == 0;
        parameter("thin_walled", MaterialPropertyKind::Bool, {std::int32_t{thinWalled ? 1 : 0}});
        if (const MaterialValue* distance = material_.getValue(qvnmat::AttenuationDistance))
            parameter("trans_depth", MaterialPropertyKind::Double, {(*distance)[0] * kInchesPerMetre});
        if (material_.getValue(qvnmat::AttenuationColor))
            return;
        if (const MaterialValue* base = material_.getValue(qvnmat::BaseColor))
            parameter("trans_color", MaterialPropertyKind::Color, {(*base)[0], (*base)[1], (*base)[2], 1.0});
        const std::shared_ptr<qvnmat::TextureInstance> instance = material_.getTextureInstance(qvnmat::BaseColor);
        const auto entry = instance ? context_.textures.find(instance.get()) : context_.textures.end();
        if (entry == context_.textures.end())
            return;
        if (const auto map = entry->second.find("base_color_map"); map != entry->second.end())
            objectParameter("trans_color_map", map->second);
    }

    const qvnmat::SlotMaterial& material_;
    FbxExportContext& context_;
    qvnfbx::Material* fbx_ = nullptr;
    qvnfbx::Implementation* implementation_ = nullptr;
    // Slots whose value went into a layered map; their plain parameters are not written.
    std::set<AttributeSlot> factored_;
    std::set<std::string> textureParameters_;
};

} // namespace

bool slotHasFactor(const qvnmat::SlotMaterial& material, AttributeSlot slot, bool cutout)
{
    const MaterialValue* value = material.getValue(slot);
    const std::shared_ptr<qvnmat::Texture> texture = material.getTexture(slot);
    if (!value || !texture)
        return false;
    // NaN differs from 1 too.
    auto differs = [&](int k) { return !((*value)[static_cast<std::size_t>(k)] == 1.0); };
    if (slot == qvnmat::BaseColor)
        return (cutout && differs(3)) || differs(0) || differs(1) || differs(2);
    const int channels = texture->image ? std::min(texture->image->getChannelCount(), 4) : 0;
    for (int k = 0; k < channels; ++k)
        if (differs(k))
            return true;
    return false;
}

void exportFbxMaterial(const qvnmat::SlotMaterial& material, FbxExportContext& context)
{
    PhysicalMaterialWriter(material, context).write();
}

} // namespace qvnx
