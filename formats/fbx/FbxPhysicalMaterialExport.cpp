#include "formats/fbx/FbxCommon.h"
#include "formats/fbx/FbxExport.h"
#include "formats/fbx/FbxExportSlots.h"
#include "formats/fbx/sdk/FbxPropertyTypes.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <cmath>
#include <map>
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

    // The texture objects of a slot of the material; null when the slot has none.
    const std::map<std::string, qvnfbx::Texture*>* slotTextures(AttributeSlot slot) const
    {
        const auto entry = context_.textures.find({&material_, slot});
        return entry == context_.textures.end() || entry->second.empty() ? nullptr : &entry->second;
    }

    // Every map connected to the texture object of its file: the files carry the slots'
    // factors (and a mask's threshold), so no map needs a constant layer.
    void writeTextureParameters()
    {
        for (const FbxTextureSlot& row : kFbxTextureSlots) {
            const std::map<std::string, qvnfbx::Texture*>* textures = slotTextures(row.slot);
            if (!textures)
                continue;
            for (const auto& [name, texture] : *textures)
                if (textureParameters_.insert(name).second)
                    objectParameter(name, texture);
            if (row.slot == qvnmat::TSNormal)
                objectParameter("normalCamera", textures->begin()->second);
        }
    }

    void writeNumberParameters()
    {
        for (const auto& [slot, name] : kNumberParameters) {
            const MaterialValue* value = material_.getValue(slot);
            if (value)
                parameter(name, MaterialPropertyKind::Double, {(*value)[0]});
        }
    }

    void writeColorParameters()
    {
        for (const auto& [slot, name] : kColorParameters) {
            const MaterialValue* value = material_.getValue(slot);
            if (!value)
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
        const std::map<std::string, qvnfbx::Texture*>* textures = slotTextures(slot);
        if (!textures)
            return nullptr;
        const auto map = textures->find(mapName);
        return map == textures->end() ? nullptr : map->second;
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
    // texture objects with a file are connected to them. A colour whose map is connected is
    // white, and so is the opacity of a connected cutout map: the file carries the factor, and
    // readers that multiply the property with its map get it once.
    void writeStandardSurface()
    {
        const MaterialValue* base = material_.getValue(qvnmat::BaseColor);
        qvnfbx::Texture* diffuseMap = slotFile(qvnmat::BaseColor, "base_color_map");
        const MaterialValue colour = base && !diffuseMap ? *base : MaterialValue(1, 1, 1, 1);
        standardProperty("DiffuseColor", {colour[0], colour[1], colour[2]}, diffuseMap);
        standardProperty("DiffuseFactor", {1.0});

        const double cutoff = maskCutoff(material_);
        double alpha = materialAlpha(material_);
        if (material_.alphaMode != qvnmat::OPAQUE || alpha < 1.0) {
            qvnfbx::Texture* cutout = slotFile(qvnmat::BaseColor, "cutout_map");
            if (!cutout)
                cutout = slotFile(qvnmat::Opacity, "cutout_map");
            // A mask without a map is opaque or clear as its alpha reaches the cutoff or not.
            if (cutout)
                alpha = 1.0;
            else if (cutoff >= 0)
                alpha = alpha >= cutoff ? 1.0 : 0.0;
            // The opacity map goes where the common readers take an alpha map; the factor and
            // "Opacity" carry the plain value.
            standardProperty("TransparencyFactor", {1.0 - alpha});
            standardProperty("Opacity", {alpha});
            if (cutout)
                standardProperty("TransparentColor", {1.0, 1.0, 1.0}, cutout);
        }
        // The cutoff itself, which no standard or Physical property holds, for readers that
        // know it (ours): the mask comes back with its cutoff.
        if (cutoff >= 0)
            fbx_->properties.set(
                qvnfbx::typedProperty(kAlphaCutoffProperty, qvnfbx::PropertyType::Double, qvnfbx::kFlagUser, {cutoff}));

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
            const MaterialValue glow = emissive && !emissiveMap ? *emissive : MaterialValue(1, 1, 1, 1);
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
        if (qvnfbx::Texture* map = slotFile(qvnmat::BaseColor, "base_color_map"))
            objectParameter("trans_color_map", map);
    }

    const qvnmat::SlotMaterial& material_;
    FbxExportContext& context_;
    qvnfbx::Material* fbx_ = nullptr;
    qvnfbx::Implementation* implementation_ = nullptr;
    std::set<std::string> textureParameters_;
};

} // namespace

double materialAlpha(const qvnmat::SlotMaterial& material)
{
    if (const MaterialValue* opacity = material.getValue(qvnmat::Opacity))
        return (*opacity)[0];
    const MaterialValue* base = material.getValue(qvnmat::BaseColor);
    return base ? (*base)[3] : 1.0;
}

double maskCutoff(const qvnmat::SlotMaterial& material)
{
    if (material.alphaMode != qvnmat::MASK)
        return -1;
    return std::isnan(material.alphaCutoff) ? 0.5 : std::clamp(material.alphaCutoff, 0.0, 1.0);
}

void exportFbxMaterial(const qvnmat::SlotMaterial& material, FbxExportContext& context)
{
    PhysicalMaterialWriter(material, context).write();
}

} // namespace qvnx
