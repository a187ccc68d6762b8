/*
 * Copies the KHR material extensions of one glTF material into the material being built. Each
 * reader hands a table of rules to one shared loop, which writes factors and plain textures
 * straight into their slots and holds back the texture references that may share an image. Once
 * the loop is done, the held references go together to a pair routine, because only then is it
 * known whether one image serves both slots. A reference that leads to no texture leaves its slot
 * as it was.
 */
#include "formats/gltf/GltfMaterialExtensionImport.h"

#include "core/Log.h"
#include "formats/gltf/GltfTextureTransformImport.h"
#include "formats/gltf/TinyGltf.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/GLTFMaterial.h"

#include <functional>
#include <initializer_list>

namespace qvnx::gltf {

namespace {

using qvnmat::AttributeSlot;
using TexturePtr = std::shared_ptr<qvnmat::Texture>;
// A pair setter or a first-alone setter of the material model.
using TextureSetter = std::function<void(qvnmat::GLTFMaterial&, const TexturePtr&, image::TextureImportContext&)>;
// The channel for the second slot by the image's pixel type; -1: none.
using ChannelChoice = int (*)(int pixelType);

// The extension object of that name, or null (absent, or no object).
const tinygltf::Value* extensionObject(const tinygltf::Material& source, const char* name)
{
    const auto found = source.extensions.find(name);
    if (found == source.extensions.end() || !found->second.IsObject())
        return nullptr;
    return &found->second;
}

// A member that is present but holds a string, bool or null still gives a number, 0.0, which then
// overwrites the slot's value; only an absent member keeps it.
double readNumber(const tinygltf::Value& value) { return value.IsNumber() ? value.GetNumberAsDouble() : 0.0; }

void setNumber(qvnmat::GLTFMaterial& material, AttributeSlot slot, const tinygltf::Value& value)
{
    // Only component 0 is written; the other components keep what an earlier step put there.
    material.values[slot][0] = readNumber(value);
}

// The numbers fill the slot value's components in order; numbers after the fourth are
// ignored, components beyond the list keep what they held.
void setNumberArray(qvnmat::GLTFMaterial& material, AttributeSlot slot, const tinygltf::Value& value)
{
    const std::vector<double> numbers = readNumberArray(value);
    qvnmat::MaterialValue& target = material.values[slot];
    // The list [0.5, 0.2] changes components 0 and 1 only. An empty list, or a value that was no
    // array, changes nothing.
    for (std::size_t i = 0; i < numbers.size() && i < 4; ++i)
        target[i] = numbers[i];
}

TexturePtr findTexture(const tinygltf::TextureInfo& info, image::TextureImportContext& context)
{
    // The -1 of an absent or unreadable reference is stopped here and is not looked up. Callers
    // take null as the sign to leave the slot alone.
    return info.index >= 0 ? context.findByIndex(info.index) : nullptr;
}

// The reference's UV set and transform on the slot's instance, when the slot has one.
void applyReference(qvnmat::GLTFMaterial& material, AttributeSlot slot, const tinygltf::TextureInfo& info)
{
    // The channel and pair setters are not given the reference's UV set and transform, so these
    // are put on afterwards. Called before the setter, this would meet the slot's former instance
    // or none.
    if (const auto instance = material.getTextureInstance(slot))
        instance->setTransform(info.texCoord, readTextureTransform(info));
}

// A plain texture reference onto the slot.
void setTextureFromInfo(const tinygltf::Value& value, qvnmat::GLTFMaterial& material, AttributeSlot slot,
                        image::TextureImportContext& context)
{
    const tinygltf::TextureInfo info = readTextureInfo(value);
    // The UV set and transform go in together with the texture, so this path needs no
    // applyReference call.
    if (const TexturePtr texture = findTexture(info, context))
        material.setTexture(slot, texture, info.texCoord, readTextureTransform(info));
}

// A single channel of the referenced image onto the slot, replacing what is there; the
// reference's UV set and transform are not applied.
void setChannelReplacing(const tinygltf::Value& value, qvnmat::GLTFMaterial& material, AttributeSlot slot, int channel,
                         image::TextureImportContext& context)
{
    // The true asks for the replacement; the channel calls of the pair routines pass false in its
    // place.
    if (const TexturePtr texture = findTexture(readTextureInfo(value), context))
        material.setTextureChannel(texture, channel, slot, true, &context);
}

// glTF keeps clearcoat roughness and iridescence thickness in green, channel 1. An R8 image has
// only channel 0, so the value is taken from there.
int channelOrGreen(int pixelType) { return pixelType == qvnmat::R8 ? 0 : 1; }
int channelOrAlpha(int pixelType)
{
    // glTF keeps sheen roughness and specular strength in alpha. R8 offers its one channel, RGBA8
    // offers channel 3, and for other pixel types -1 makes setTexturePair leave the slot unset.
    if (pixelType == qvnmat::R8)
        return 0;
    return pixelType == qvnmat::RGBA8 ? 3 : -1;
}

// What differs between the extensions with a texture pair: the two slots, the setter that fills
// both from one texture, the setter for the first alone, and the choice of channel for the second
// alone. The second needs no setter of its own, as setTexturePair gives it a single channel.
struct PairRoutine {
    AttributeSlot first;
    AttributeSlot second;
    TextureSetter pair;
    TextureSetter firstAlone;
    // Called only when the second reference has its own index and its texture has an image.
    ChannelChoice secondChannel;
};

void setTexturePair(const tinygltf::Value* first, const tinygltf::Value* second, qvnmat::GLTFMaterial& material,
                    image::TextureImportContext& context, const PairRoutine& routine)
{
    // The case split below goes by glTF index. First 3 and second 3 call the pair setter once; 3
    // and 5 fill each slot by its own path; -1 and 5 fill only the second slot.
    if (!first && !second)
        return;
    // A default TextureInfo has index -1, so an absent reference fails the index tests below and
    // needs no case of its own.
    const tinygltf::TextureInfo firstInfo = first ? readTextureInfo(*first) : tinygltf::TextureInfo();
    const tinygltf::TextureInfo secondInfo = second ? readTextureInfo(*second) : tinygltf::TextureInfo();
    // Two references without an index are equal as well, both being -1, and must not count as a
    // shared image.
    if (firstInfo.index >= 0 && firstInfo.index == secondInfo.index) {
        if (const TexturePtr texture = findTexture(firstInfo, context)) {
            routine.pair(material, texture, context);
            // Each slot gets the UV set and transform of its own reference, since two references
            // to one texture may differ in these.
            applyReference(material, routine.first, firstInfo);
            applyReference(material, routine.second, secondInfo);
        }
        // Also reached when the shared index has no texture; the separate paths would only look up
        // the same index again.
        return;
    }
    if (const TexturePtr texture = findTexture(firstInfo, context)) {
        routine.firstAlone(material, texture, context);
        applyReference(material, routine.first, firstInfo);
    }
    if (const TexturePtr texture = findTexture(secondInfo, context)) {
        // The pixel type decides the channel, so a texture without an image has none to offer and
        // the second slot stays as it is.
        const int channel = texture->image ? routine.secondChannel(texture->image->getPixelType()) : -1;
        if (channel >= 0) {
            material.setTextureChannel(texture, channel, routine.second, false, &context);
            applyReference(material, routine.second, secondInfo);
        }
    }
}

TextureSetter channelZeroOn(AttributeSlot slot)
{
    // The slot is captured by value because the setter is kept in a static PairRoutine and runs
    // long after this call has returned.
    return [slot](qvnmat::GLTFMaterial& material, const TexturePtr& texture, image::TextureImportContext& context) {
        material.setTextureChannel(texture, 0, slot, false, &context);
    };
}

// One of the material model's pair setters (both slots from one texture).
TextureSetter pairSetter(void (qvnmat::SlotMaterial::*setter)(const TexturePtr&, qvnmat::ITextureRegistry*))
{
    // The pointer names a member of SlotMaterial, so GLTFMaterial must derive from it, and the
    // context is handed over as the ITextureRegistry. The pointer itself is captured by value, as
    // the setter outlives this call.
    return [setter](qvnmat::GLTFMaterial& material, const TexturePtr& texture, image::TextureImportContext& context) {
        (material.*setter)(texture, &context);
    };
}

TextureSetter colourWithoutAlphaOn(AttributeSlot slot)
{
    return [slot](qvnmat::GLTFMaterial& material, const TexturePtr& texture, image::TextureImportContext& context) {
        // UV set 0 and the default transform stand only for a moment: setTexturePair calls
        // applyReference right after this setter. In the sheen and specular extensions the colour
        // is in RGB, while alpha carries the value of the pair's other slot.
        material.setTextureSplittingAlpha(texture, slot, &context, 0, qvnmat::TextureTransform{});
    };
}

// How a reader handles one member of its extension object.
enum class MemberKind {
    Number,           // a number into the slot's first component
    NumberArray,      // numbers into the slot's components
    Texture,          // a plain texture reference on the slot
    ChannelReplacing, // one channel of the image, replacing, UV set 0, no transform
    PairFirst,        // held for the extension's pair routine
    PairSecond,
    ScaledNormal,   // clearcoat normal texture with its scale
    ColourAndAlpha, // specular-glossiness texture: colour and alpha of one image
};

// One row of a reader's table. The name is compared with the JSON key as a whole string, so its
// case must match too.
struct MemberRule {
    const char* name;
    MemberKind kind;
    // Read for the Number, NumberArray, Texture, ChannelReplacing and ScaledNormal kinds. The pair
    // kinds take their slots from the PairRoutine, and readColourAndAlpha names its own two.
    AttributeSlot slot;
    // Read for ChannelReplacing only; rows of other kinds leave it at 0.
    int channel = 0;
};

// The two texture references an extension's pair routine takes.
struct HeldPair {
    // Both pointers lead into the tinygltf material and own nothing, so they hold only while that
    // material lives unchanged. Null means the extension has no such member.
    const tinygltf::Value* first = nullptr;
    const tinygltf::Value* second = nullptr;
};

void readScaledNormal(const tinygltf::Value& value, qvnmat::GLTFMaterial& material, AttributeSlot slot,
                      image::TextureImportContext& context)
{
    // Must come before the scale, which can only be stored on a slot that has a texture instance.
    setTextureFromInfo(value, material, slot, context);
    if (!value.IsObject() || !value.Has("scale"))
        return;
    // A scale that is present but no number reads as 0 and is passed on as 0, not skipped.
    const double scale = readNumber(value.Get("scale"));
    // 1.0 is the default of glTF, so it needs no call, and a texture that was not found then
    // causes no warning here.
    if (scale == 1.0)
        return;
    if (material.getTextureInstance(slot))
        material.setNormalScale(slot, scale);
    else
        warningStream(2) << "Could not set clearcoat normal map scale." << std::endl;
}

void readColourAndAlpha(const tinygltf::Value& value, qvnmat::GLTFMaterial& material,
                        image::TextureImportContext& context)
{
    const tinygltf::TextureInfo info = readTextureInfo(value);
    if (const TexturePtr texture = findTexture(info, context)) {
        material.setSpecularGlossinessTexture(texture, &context);
        // One image fills both slots, so the one reference gives its UV set and transform to each
        // of them.
        applyReference(material, qvnmat::Specular, info);
        applyReference(material, qvnmat::Glossiness, info);
    }
}

// Handles the members of the named extension object of the material, in ascending name
// order, by the rules; other names are ignored. Returns the texture references held for the
// pair routine (none when the extension is absent or no object).
HeldPair readExtensionMembers(const tinygltf::Material& source, const char* extensionName,
                              std::initializer_list<MemberRule> rules, qvnmat::GLTFMaterial& material,
                              image::TextureImportContext* context)
{
    // Stays at two nulls when the extension is absent. Readers can therefore make their pair call
    // without a test, and that call returns at once.
    HeldPair held;
    const tinygltf::Value* extension = extensionObject(source, extensionName);
    if (!extension)
        return held;
    // tinygltf keeps an object's members in a std::map, so the order does not depend on the file:
    // diffuseFactor is handled before diffuseTexture even if the file has them the other way
    // round.
    for (const auto& [name, value] : extension->Get<tinygltf::Value::Object>()) {
        for (const MemberRule& rule : rules) {
            // The search goes on after a match, so two rows with the same name would both be
            // carried out, in table order.
            if (name != rule.name)
                continue;
            switch (rule.kind) {
            case MemberKind::Number: setNumber(material, rule.slot, value); break;
            case MemberKind::NumberArray: setNumberArray(material, rule.slot, value); break;
            // Only the kinds that set a texture here dereference context. A reader may pass null
            // as long as its table holds none of them.
            case MemberKind::Texture: setTextureFromInfo(value, material, rule.slot, *context); break;
            case MemberKind::ChannelReplacing:
                setChannelReplacing(value, material, rule.slot, rule.channel, *context);
                break;
            // Nothing is set yet, since the partner may follow or be absent.
            // clearcoatRoughnessTexture sorts before clearcoatTexture, for example, so the second
            // of that pair is met before the first.
            case MemberKind::PairFirst: held.first = &value; break;
            case MemberKind::PairSecond: held.second = &value; break;
            case MemberKind::ScaledNormal: readScaledNormal(value, material, rule.slot, *context); break;
            case MemberKind::ColourAndAlpha: readColourAndAlpha(value, material, *context); break;
            }
        }
    }
    return held;
}

} // namespace

tinygltf::TextureInfo readTextureInfo(const tinygltf::Value& value)
{
    tinygltf::TextureInfo info;
    info.index = -1;
    info.texCoord = 0;
    if (!value.IsObject())
        return info;
    // A real such as 2.0 is no integer here, so the index stays -1 and the reference counts as
    // absent.
    if (value.Has("index") && value.Get("index").IsInt())
        info.index = value.Get("index").Get<int>();
    if (value.Has("texCoord") && value.Get("texCoord").IsInt())
        info.texCoord = value.Get("texCoord").Get<int>();
    // readTextureTransform is given only this TextureInfo, so of the reference's extensions it can
    // see just what is copied here.
    if (value.Has("extensions") && value.Get("extensions").IsObject())
        info.extensions = value.Get("extensions").Get<tinygltf::Value::Object>();
    if (value.Has("extras") && value.Get("extras").IsObject())
        info.extras = value.Get("extras");
    return info;
}

std::vector<double> readNumberArray(const tinygltf::Value& value)
{
    std::vector<double> numbers;
    if (!value.IsArray())
        return numbers;
    // An element that is no number still takes its place, so the later ones keep their component:
    // 0.1, a string and 0.3 give 0.1, 0 and 0.3.
    for (std::size_t i = 0; i < value.ArrayLen(); ++i)
        numbers.push_back(readNumber(value.Get(static_cast<int>(i))));
    return numbers;
}

void setClearcoatTextures(const tinygltf::Value* clearcoat, const tinygltf::Value* roughness,
                          qvnmat::GLTFMaterial& material, image::TextureImportContext& context)
{
    // Built on the first call and shared by later ones. That works because it holds slots and
    // functions only; the material and the context come in with each call. Clearcoat alone is
    // taken from channel 0, roughness alone from channel 1, or 0 of an R8 image.
    static const PairRoutine routine{qvnmat::Clearcoat, qvnmat::ClearcoatRoughness,
                                     pairSetter(&qvnmat::SlotMaterial::setClearcoatTexture),
                                     channelZeroOn(qvnmat::Clearcoat), channelOrGreen};
    setTexturePair(clearcoat, roughness, material, context, routine);
}

void setIridescenceTextures(const tinygltf::Value* iridescence, const tinygltf::Value* thickness,
                            qvnmat::GLTFMaterial& material, image::TextureImportContext& context)
{
    // Same channels as for clearcoat: iridescence alone from channel 0, thickness alone from
    // channel 1, or from 0 when the image is R8.
    static const PairRoutine routine{qvnmat::Iridescence, qvnmat::IridescenceThickness,
                                     pairSetter(&qvnmat::SlotMaterial::setIridescenceTexture),
                                     channelZeroOn(qvnmat::Iridescence), channelOrGreen};
    setTexturePair(iridescence, thickness, material, context, routine);
}

void setSheenTextures(const tinygltf::Value* color, const tinygltf::Value* roughness, qvnmat::GLTFMaterial& material,
                      image::TextureImportContext& context)
{
    // The first slot needs a whole colour, not one channel, hence the setter that splits off
    // alpha. Roughness alone needs an R8 or RGBA8 image.
    static const PairRoutine routine{qvnmat::SheenColor, qvnmat::SheenRoughness,
                                     pairSetter(&qvnmat::SlotMaterial::setSheenTexture),
                                     colourWithoutAlphaOn(qvnmat::SheenColor), channelOrAlpha};
    setTexturePair(color, roughness, material, context, routine);
}

void setSpecularTextures(const tinygltf::Value* color, const tinygltf::Value* specular, qvnmat::GLTFMaterial& material,
                         image::TextureImportContext& context)
{
    // The colour is the first of this pair and the strength the second. With the two swapped, the
    // strength image would be set as a colour and the colour image would give only its alpha.
    static const PairRoutine routine{qvnmat::SpecularColor, qvnmat::SpecularValue,
                                     pairSetter(&qvnmat::SlotMaterial::setSpecularTexture),
                                     colourWithoutAlphaOn(qvnmat::SpecularColor), channelOrAlpha};
    setTexturePair(color, specular, material, context, routine);
}

void readSpecularGlossinessExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                                     image::TextureImportContext& context)
{
    // The returned pair is dropped, because no row here is of a pair kind: one texture reference
    // already covers both specular and glossiness.
    readExtensionMembers(source, "KHR_materials_pbrSpecularGlossiness",
                         {{"diffuseFactor", MemberKind::NumberArray, qvnmat::Diffuse},
                          {"diffuseTexture", MemberKind::Texture, qvnmat::Diffuse},
                          {"specularFactor", MemberKind::NumberArray, qvnmat::Specular},
                          {"glossinessFactor", MemberKind::Number, qvnmat::Glossiness},
                          {"specularGlossinessTexture", MemberKind::ColourAndAlpha, qvnmat::Specular}},
                         material, &context);
}

void readClearcoatExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                            image::TextureImportContext& context)
{
    // Factors and the normal texture are in place when this returns; only the two references that
    // may share an image come back.
    const HeldPair held =
        readExtensionMembers(source, "KHR_materials_clearcoat",
                             {{"clearcoatFactor", MemberKind::Number, qvnmat::Clearcoat},
                              {"clearcoatRoughnessFactor", MemberKind::Number, qvnmat::ClearcoatRoughness},
                              {"clearcoatTexture", MemberKind::PairFirst, qvnmat::Clearcoat},
                              {"clearcoatRoughnessTexture", MemberKind::PairSecond, qvnmat::ClearcoatRoughness},
                              {"clearcoatNormalTexture", MemberKind::ScaledNormal, qvnmat::ClearcoatNormal}},
                             material, &context);
    // held points into source, which the caller keeps alive for the whole of this call.
    setClearcoatTextures(held.first, held.second, material, context);
}

void readTransmissionExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                               image::TextureImportContext& context)
{
    // Channel 0 is red, where glTF keeps the transmission strength. No other texture of this
    // extension can share the image, so it is set at once.
    readExtensionMembers(source, "KHR_materials_transmission",
                         {{"transmissionFactor", MemberKind::Number, qvnmat::Transmission},
                          {"transmissionTexture", MemberKind::ChannelReplacing, qvnmat::Transmission, 0}},
                         material, &context);
}

void readSheenExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                        image::TextureImportContext& context)
{
    const HeldPair held =
        readExtensionMembers(source, "KHR_materials_sheen",
                             {{"sheenColorFactor", MemberKind::NumberArray, qvnmat::SheenColor},
                              {"sheenRoughnessFactor", MemberKind::Number, qvnmat::SheenRoughness},
                              {"sheenColorTexture", MemberKind::PairFirst, qvnmat::SheenColor},
                              {"sheenRoughnessTexture", MemberKind::PairSecond, qvnmat::SheenRoughness}},
                             material, &context);
    // A file that packs sheen colour in RGB and roughness in alpha names the same index twice and
    // so takes the pair setter.
    setSheenTextures(held.first, held.second, material, context);
}

void readSpecularExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                           image::TextureImportContext& context)
{
    // specularFactor is a single number here but a colour array in the specular-glossiness
    // extension. Each table sends the name to its own slot, SpecularValue here and Specular there,
    // so the rows must not be exchanged.
    const HeldPair held = readExtensionMembers(source, "KHR_materials_specular",
                                               {{"specularFactor", MemberKind::Number, qvnmat::SpecularValue},
                                                {"specularColorFactor", MemberKind::NumberArray, qvnmat::SpecularColor},
                                                {"specularColorTexture", MemberKind::PairFirst, qvnmat::SpecularColor},
                                                {"specularTexture", MemberKind::PairSecond, qvnmat::SpecularValue}},
                                               material, &context);
    // The order must agree with the rows above: PairFirst marks the colour, the first parameter of
    // this call.
    setSpecularTextures(held.first, held.second, material, context);
}

void readVolumeExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                         image::TextureImportContext& context)
{
    // Thickness is read from channel 1, green, as glTF lays it down. A missing attenuationDistance
    // matches no row, so the value the material started with remains.
    readExtensionMembers(source, "KHR_materials_volume",
                         {{"thicknessFactor", MemberKind::Number, qvnmat::Thickness},
                          {"thicknessTexture", MemberKind::ChannelReplacing, qvnmat::Thickness, 1},
                          {"attenuationDistance", MemberKind::Number, qvnmat::AttenuationDistance},
                          {"attenuationColor", MemberKind::NumberArray, qvnmat::AttenuationColor}},
                         material, &context);
}

void readIorExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material)
{
    // Null is enough as context, since a Number row does not touch it; a texture row added here
    // would need a real one.
    readExtensionMembers(source, "KHR_materials_ior", {{"ior", MemberKind::Number, qvnmat::IOR}}, material, nullptr);
}

void readIridescenceExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                              image::TextureImportContext& context)
{
    // The minimum and maximum thickness are stored as given and not compared with each other.
    const HeldPair held =
        readExtensionMembers(source, "KHR_materials_iridescence",
                             {{"iridescenceFactor", MemberKind::Number, qvnmat::Iridescence},
                              {"iridescenceIor", MemberKind::Number, qvnmat::IridescenceIOR},
                              {"iridescenceThicknessMinimum", MemberKind::Number, qvnmat::IridescenceThicknessMin},
                              {"iridescenceThicknessMaximum", MemberKind::Number, qvnmat::IridescenceThicknessMax},
                              {"iridescenceTexture", MemberKind::PairFirst, qvnmat::Iridescence},
                              {"iridescenceThicknessTexture", MemberKind::PairSecond, qvnmat::IridescenceThickness}},
                             material, &context);
    setIridescenceTextures(held.first, held.second, material, context);
}

void readEmissiveStrengthExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material)
{
    // Values above 1 are kept, as a strength of 5.0 is the point of this extension; the core
    // emissiveFactor is clamped to [0, 1] by readTopLevelMembers.
    readExtensionMembers(source, "KHR_materials_emissive_strength",
                         {{"emissiveStrength", MemberKind::Number, qvnmat::EmissiveStrength}}, material, nullptr);
}

} // namespace qvnx::gltf
