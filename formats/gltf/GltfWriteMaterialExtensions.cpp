/*
 * Turns the slots of one material into KHR_materials_* objects. Each public writer first tests its
 * slots and returns false with the material object untouched when they do not call for the
 * extension. Otherwise it fills a local object with factors taken from slot values and texture
 * references made by makeTextureReference, then hands it to store, the one place that changes the
 * material object. A reference that cannot be made drops only its texture key; the factors and the
 * extension stay. No state is kept between calls, so the writers depend on each other only through
 * the material object.
 */
#include "formats/gltf/GltfWriteMaterialExtensions.h"

#include "core/Log.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteMaterialShared.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/SlotMaterial.h"

#include <cmath>
#include <utility>

namespace qvnx::gltf {

using qvnmat::AttributeSlot;
using qvnmat::ExportTextureType;
using qvnmat::MaterialValue;
using qvnmat::SlotMaterial;

namespace {

// Tells only that the slot holds a texture instance. makeTextureReference can still decline it, so
// a factor may be written for a texture whose key is missing.
bool hasTexture(const SlotMaterial& material, AttributeSlot slot)
{
    return material.getTextureInstance(slot) != nullptr;
}

// Presence is what counts, not size: a stored 0 is a value. Writers for which 0 means "off" must
// read the number themselves.
bool hasValue(const SlotMaterial& material, AttributeSlot slot) { return material.getValue(slot) != nullptr; }

// Uses components 0 to 2 only. A component that is not finite makes the JSON library throw, as
// with any number written here.
picojson::value rgb(const MaterialValue& value) { return jsonNumberArray({value[0], value[1], value[2]}); }

// key = the slot's scalar when it has a value, whatever it is; else 1.0 when textured, so
// that the texture applies unscaled; else nothing.
void setScalarFactor(picojson::object& extension, const char* key, const SlotMaterial& material, AttributeSlot slot,
                     bool textured)
{
    // The value wins over the texture, so a stored 0.0 is written as 0.0 even when the slot is
    // textured. The explicit 1.0 matters because glTF defaults several of these factors to 0
    // (clearcoat, transmission, thickness, sheen roughness), and leaving the key out would cancel
    // the texture.
    if (const MaterialValue* value = material.getValue(slot))
        extension[key] = jsonNumber((*value)[0]);
    else if (textured)
        extension[key] = jsonNumber(1.0);
}

// The colour form of setScalarFactor: red, green and blue, else [1, 1, 1] when textured.
void setColorFactor(picojson::object& extension, const char* key, const SlotMaterial& material, AttributeSlot slot,
                    bool textured)
{
    // White is the neutral factor here. Sheen needs it written out, since its colour factor
    // defaults to black in glTF.
    if (const MaterialValue* value = material.getValue(slot))
        extension[key] = rgb(*value);
    else if (textured)
        extension[key] = jsonNumberArray({1.0, 1.0, 1.0});
}

// key = the slot's scalar when it has a value; nothing otherwise.
void setScalarValue(picojson::object& extension, const char* key, const SlotMaterial& material, AttributeSlot slot)
{
    // Passing false switches off the 1.0 fallback, so a slot without a value leaves the key out
    // and readers use the glTF default.
    setScalarFactor(extension, key, material, slot, false);
}

// One texture of one slot under key, when the slot has a texture and the collection recorded
// the type.
void setSlotTexture(picojson::object& extension, const char* key, const TextureExportContext& context,
                    std::int32_t materialIndex, ExportTextureType type, const SlotMaterial& material,
                    AttributeSlot slot)
{
    if (!hasTexture(material, slot))
        return;
    picojson::object reference;
    // The reference is built aside and moved in only on success, so a refusal never leaves an
    // empty texture object under the key.
    if (makeTextureReference(reference, context, materialIndex, type, material, slot))
        extension[key] = picojson::value(std::move(reference));
}

// Two slots that the collection packed into one texture: one reference, built from the first
// slot's instance (the second's when the first has none), stored under each key whose slot
// has a texture.
void setPackedPair(picojson::object& extension, const TextureExportContext& context, std::int32_t materialIndex,
                   ExportTextureType type, const SlotMaterial& material, AttributeSlot first, const char* firstKey,
                   AttributeSlot second, const char* secondKey)
{
    const bool firstTextured = hasTexture(material, first);
    const bool secondTextured = hasTexture(material, second);
    // At least one texture is needed before a reference is asked for. With only the second slot
    // textured, only secondKey is written, although the type passed is that of the packed texture.
    if (!firstTextured && !secondTextured)
        return;
    picojson::object reference;
    if (!makeTextureReference(reference, context, materialIndex, type, material, first, second))
        return;
    // Copied, not moved, because the second key may still need the same reference. With both slots
    // textured, the two keys get equal objects, and glTF readers take different channels from
    // each.
    if (firstTextured)
        extension[firstKey] = picojson::value(reference);
    if (secondTextured)
        extension[secondKey] = picojson::value(std::move(reference));
}

// Always returns true, so that a writer ending in "return store(...)" cannot report an extension
// it did not add.
bool store(picojson::object& materialObject, const char* name, const picojson::object& extension)
{
    addMaterialExtension(materialObject, name, extension);
    return true;
}

// An extension of a colour and a scalar that the collection packs into one texture (sheen,
// specular): used when either slot has a value (any value) or a texture; factors neutral when
// only textured.
struct ColorScalarExtension {
    // The records are filled by position and five members are plain strings, so a swapped pair of
    // keys would still compile. Keep this order in step with the initializers in the sheen and
    // specular writers.
    const char* name;
    // The type under which the collection recorded the packed texture of the two slots below.
    ExportTextureType type;
    // Passed as the first slot of the pair, so its instance is preferred when the reference is
    // built.
    AttributeSlot colorSlot;
    const char* colorFactorKey;
    const char* colorTextureKey;
    AttributeSlot scalarSlot;
    const char* scalarFactorKey;
    const char* scalarTextureKey;
};

bool writeColorScalarExtension(picojson::object& materialObject, const SlotMaterial& material,
                               std::int32_t materialIndex, const TextureExportContext& context,
                               const ColorScalarExtension& e)
{
    const bool colorTextured = hasTexture(material, e.colorSlot);
    const bool scalarTextured = hasTexture(material, e.scalarSlot);
    // A value of 0 or black is enough to go on; only four absent inputs mean the extension is
    // unused.
    if (!hasValue(material, e.colorSlot) && !hasValue(material, e.scalarSlot) && !colorTextured && !scalarTextured)
        return false;
    picojson::object extension;
    // Each factor follows its own slot. For sheen with the colour value (0.5, 0, 0) and only a
    // roughness texture, this gives sheenColorFactor [0.5, 0, 0], sheenRoughnessFactor 1.0 and a
    // reference under sheenRoughnessTexture alone.
    setColorFactor(extension, e.colorFactorKey, material, e.colorSlot, colorTextured);
    setScalarFactor(extension, e.scalarFactorKey, material, e.scalarSlot, scalarTextured);
    setPackedPair(extension, context, materialIndex, e.type, material, e.colorSlot, e.colorTextureKey, e.scalarSlot,
                  e.scalarTextureKey);
    return store(materialObject, e.name, extension);
}

} // namespace

bool writeSpecularGlossinessExtension(picojson::object& materialObject, const SlotMaterial& material,
                                      std::int32_t materialIndex, const TextureExportContext& context)
{
    bool used = false;
    // Opacity is not in the list: a material that has only an opacity does not use this extension.
    for (const AttributeSlot slot : {qvnmat::Diffuse, qvnmat::Specular, qvnmat::Glossiness})
        used = used || hasValue(material, slot) || hasTexture(material, slot);
    if (!used)
        return false;
    picojson::object extension;
    const MaterialValue* opacityValue = material.getValue(qvnmat::Opacity);
    const double opacity = opacityValue ? (*opacityValue)[0] : 1.0;
    // The factor has four numbers, with opacity last. Without a diffuse value it is needed only to
    // carry the opacity: 0.4 gives [1, 1, 1, 0.4], while 1.0 writes nothing because that is the
    // glTF default.
    if (const MaterialValue* diffuse = material.getValue(qvnmat::Diffuse))
        extension["diffuseFactor"] = jsonNumberArray({(*diffuse)[0], (*diffuse)[1], (*diffuse)[2], opacity});
    else if (opacity < 1.0)
        extension["diffuseFactor"] = jsonNumberArray({1.0, 1.0, 1.0, opacity});
    // No neutral fallback is needed for specular and glossiness, since both factors already
    // default to 1 in glTF.
    if (const MaterialValue* specular = material.getValue(qvnmat::Specular))
        extension["specularFactor"] = rgb(*specular);
    setScalarValue(extension, "glossinessFactor", material, qvnmat::Glossiness);

    picojson::object diffuseTexture;
    // Opacity goes in as the second slot, so both share one reference; makeTextureReference alone
    // decides whether there is one.
    if (makeTextureReference(diffuseTexture, context, materialIndex, qvnmat::ExportDiffuse, material, qvnmat::Diffuse,
                             qvnmat::Opacity))
        extension["diffuseTexture"] = picojson::value(std::move(diffuseTexture));
    picojson::object specularGlossiness;
    // Unlike the packed pairs, glTF has a single key for this texture, so one textured slot of the
    // two is enough to write it.
    if ((hasTexture(material, qvnmat::Specular) || hasTexture(material, qvnmat::Glossiness)) &&
        makeTextureReference(specularGlossiness, context, materialIndex, qvnmat::ExportSpecularGlossiness, material,
                             qvnmat::Specular, qvnmat::Glossiness))
        extension["specularGlossinessTexture"] = picojson::value(std::move(specularGlossiness));
    return store(materialObject, "KHR_materials_pbrSpecularGlossiness", extension);
}

bool writeClearcoatExtension(picojson::object& materialObject, const SlotMaterial& material, std::int32_t materialIndex,
                             const TextureExportContext& context)
{
    // Here 0 counts as no clearcoat unless the slot also has a texture, so the number is read
    // instead of calling hasValue.
    const MaterialValue* clearcoat = material.getValue(qvnmat::Clearcoat);
    const bool clearcoatTextured = hasTexture(material, qvnmat::Clearcoat);
    // A roughness texture alone does not make a clearcoat.
    if (!(clearcoat && (*clearcoat)[0] != 0.0) && !clearcoatTextured)
        return false;
    const bool roughnessTextured = hasTexture(material, qvnmat::ClearcoatRoughness);
    picojson::object extension;
    setPackedPair(extension, context, materialIndex, qvnmat::ExportClearcoatPacked, material, qvnmat::Clearcoat,
                  "clearcoatTexture", qvnmat::ClearcoatRoughness, "clearcoatRoughnessTexture");
    // This key is written on every path that gets here: without a value, the check above
    // guarantees a clearcoat texture, which gives 1.0.
    setScalarFactor(extension, "clearcoatFactor", material, qvnmat::Clearcoat, clearcoatTextured || roughnessTextured);
    setScalarFactor(extension, "clearcoatRoughnessFactor", material, qvnmat::ClearcoatRoughness, roughnessTextured);
    picojson::object normal;
    if (hasTexture(material, qvnmat::ClearcoatNormal) &&
        makeTextureReference(normal, context, materialIndex, qvnmat::ExportClearcoatNormal, material,
                             qvnmat::ClearcoatNormal)) {
        // The scale belongs inside the texture reference, so it is set before the object is moved.
        // A scale of 1 is the glTF default and is left out.
        const double scale = material.getNormalScale(qvnmat::ClearcoatNormal);
        if (scale != 1.0)
            normal["scale"] = jsonNumber(scale);
        extension["clearcoatNormalTexture"] = picojson::value(std::move(normal));
    }
    return store(materialObject, "KHR_materials_clearcoat", extension);
}

bool writeTransmissionExtension(picojson::object& materialObject, const SlotMaterial& material,
                                std::int32_t materialIndex, const TextureExportContext& context)
{
    const bool textured = hasTexture(material, qvnmat::Transmission);
    // A transmission value of 0 still produces the extension, with a factor of 0.
    if (!hasValue(material, qvnmat::Transmission) && !textured)
        return false;
    picojson::object extension;
    setScalarFactor(extension, "transmissionFactor", material, qvnmat::Transmission, textured);
    setSlotTexture(extension, "transmissionTexture", context, materialIndex, qvnmat::ExportTransmission, material,
                   qvnmat::Transmission);
    return store(materialObject, "KHR_materials_transmission", extension);
}

// The attenuation distance glTF can hold: a positive finite number. A distance of 0 or less
// (3ds Max writes a transmission depth of 0 for no attenuation) or an infinite one stays
// unwritten, which glTF reads as infinite: light is not attenuated.
const MaterialValue* writableAttenuationDistance(const SlotMaterial& material)
{
    const MaterialValue* value = material.getValue(qvnmat::AttenuationDistance);
    // Infinity must be stopped here because the JSON library throws on it; NaN fails the first
    // comparison. So 2.5 is returned, while 0, -1 and infinity give null.
    return value && (*value)[0] > 0.0 && std::isfinite((*value)[0]) ? value : nullptr;
}

bool writeVolumeExtension(picojson::object& materialObject, const SlotMaterial& material, std::int32_t materialIndex,
                          const TextureExportContext& context)
{
    const bool textured = hasTexture(material, qvnmat::Thickness);
    const MaterialValue* distance = writableAttenuationDistance(material);
    // Tests the filtered distance, not the slot: a distance of 0 with nothing else set writes no
    // volume object.
    if (!hasValue(material, qvnmat::Thickness) && !textured && !distance &&
        !hasValue(material, qvnmat::AttenuationColor))
        return false;
    picojson::object extension;
    setScalarFactor(extension, "thicknessFactor", material, qvnmat::Thickness, textured);
    if (distance)
        extension["attenuationDistance"] = jsonNumber((*distance)[0]);
    // Written as stored even when the distance was left out.
    if (const MaterialValue* color = material.getValue(qvnmat::AttenuationColor))
        extension["attenuationColor"] = rgb(*color);
    setSlotTexture(extension, "thicknessTexture", context, materialIndex, qvnmat::ExportThickness, material,
                   qvnmat::Thickness);
    return store(materialObject, "KHR_materials_volume", extension);
}

bool writeSheenExtension(picojson::object& materialObject, const SlotMaterial& material, std::int32_t materialIndex,
                         const TextureExportContext& context)
{
    // One packed image can serve both keys because glTF reads sheen colour from RGB and sheen
    // roughness from alpha.
    return writeColorScalarExtension(materialObject, material, materialIndex, context,
                                     {"KHR_materials_sheen", qvnmat::ExportSheenColorRoughness, qvnmat::SheenColor,
                                      "sheenColorFactor", "sheenColorTexture", qvnmat::SheenRoughness,
                                      "sheenRoughnessFactor", "sheenRoughnessTexture"});
}

bool writeSpecularExtension(picojson::object& materialObject, const SlotMaterial& material, std::int32_t materialIndex,
                            const TextureExportContext& context)
{
    // The same channel split as for sheen: colour in RGB, strength in alpha.
    return writeColorScalarExtension(materialObject, material, materialIndex, context,
                                     {"KHR_materials_specular", qvnmat::ExportSpecularColorValue, qvnmat::SpecularColor,
                                      "specularColorFactor", "specularColorTexture", qvnmat::SpecularValue,
                                      "specularFactor", "specularTexture"});
}

bool writeIorExtension(picojson::object& materialObject, const SlotMaterial& material, std::int32_t,
                       const TextureExportContext&)
{
    const MaterialValue* ior = material.getValue(qvnmat::IOR);
    if (!ior)
        return false;
    // glTF takes 0 (the limit of an infinite index) or an index of at least 1; anything else
    // makes the file invalid, so the extension is left out and readers use their default.
    if (!((*ior)[0] == 0.0 || (*ior)[0] >= 1.0)) {
        // Values such as 0.5 or -1 end here, and so does NaN, because it fails both comparisons of
        // the negated test.
        warningStream(2) << "Material '" << material.getName() << "': index of refraction " << (*ior)[0]
                         << " is not allowed in glTF (only 0 or at least 1); KHR_materials_ior is left out."
                         << std::endl;
        return false;
    }
    picojson::object extension;
    setScalarValue(extension, "ior", material, qvnmat::IOR);
    return store(materialObject, "KHR_materials_ior", extension);
}

bool writeIridescenceExtension(picojson::object& materialObject, const SlotMaterial& material,
                               std::int32_t materialIndex, const TextureExportContext& context)
{
    // Only a value turns iridescence on; a texture alone does not.
    const MaterialValue* iridescence = material.getValue(qvnmat::Iridescence);
    // The value is checked for null before it is read, and past this line it is known to exist and
    // differ from 0.
    if (!iridescence || (*iridescence)[0] == 0.0)
        return false;
    picojson::object extension;
    extension["iridescenceFactor"] = jsonNumber((*iridescence)[0]);
    // These three are optional refinements: a missing value leaves its key out, and they never
    // turn the extension on.
    setScalarValue(extension, "iridescenceIor", material, qvnmat::IridescenceIOR);
    setScalarValue(extension, "iridescenceThicknessMinimum", material, qvnmat::IridescenceThicknessMin);
    setScalarValue(extension, "iridescenceThicknessMaximum", material, qvnmat::IridescenceThicknessMax);
    // Comes after the decision above, so a textured slot adds its key only when the factor is not
    // 0.
    setPackedPair(extension, context, materialIndex, qvnmat::ExportIridescencePacked, material, qvnmat::Iridescence,
                  "iridescenceTexture", qvnmat::IridescenceThickness, "iridescenceThicknessTexture");
    return store(materialObject, "KHR_materials_iridescence", extension);
}

bool writeEmissiveStrengthExtension(picojson::object& materialObject, const SlotMaterial& material, std::int32_t,
                                    const TextureExportContext&)
{
    const MaterialValue* strength = material.getValue(qvnmat::EmissiveStrength);
    // A strength of 1 is the glTF default and changes nothing, so it is skipped. A strength of 0
    // does differ from the default and is written.
    if (!strength || (*strength)[0] == 1.0)
        return false;
    picojson::object extension;
    extension["emissiveStrength"] = jsonNumber((*strength)[0]);
    return store(materialObject, "KHR_materials_emissive_strength", extension);
}

} // namespace qvnx::gltf
