/*
 * Answers the slot questions of the glTF material from two constant slot sets and hands default
 * values on to the shared glTF default functions.
 */
#include "material/GLTFMaterial.h"

#include "material/SlotSet.h"

namespace qvnmat {
namespace {

constexpr SlotSet kValueSlots = SlotSet::range(0, 7) | SlotSet{9, 10} | SlotSet::range(13, 18) |
                                SlotSet::range(20, 22) | SlotSet::range(24, 26) | SlotSet::range(29, 36);
// A subset of kValueSlots: slot 4, for example, accepts a value but no texture.
constexpr SlotSet kGltfTextureSlots = SlotSet::range(0, 3) | SlotSet::range(5, 7) | SlotSet{9, 10} |
                                      SlotSet::range(13, 18) | SlotSet::range(20, 22) | SlotSet::range(24, 26) |
                                      SlotSet{32, 34};

} // namespace

// Copy-constructs exactly a GLTFMaterial, so a subclass must override this or its clone loses the
// derived part.
std::shared_ptr<IMaterial> GLTFMaterial::clone() const { return std::make_shared<GLTFMaterial>(*this); }

int GLTFMaterial::kind() const { return GLTFKind; }

bool GLTFMaterial::supportsValue(AttributeSlot slot) const { return kValueSlots.contains(slot); }

bool GLTFMaterial::supportsTexture(AttributeSlot slot) const { return kGltfTextureSlots.contains(slot); }

std::string GLTFMaterial::modelPropertyName(AttributeSlot) const { return std::string(); }

std::shared_ptr<IMaterial> GLTFMaterial::convertTo(int, TextureCloneCache&) const { return nullptr; }

MaterialValue GLTFMaterial::defaultValue(AttributeSlot slot) const { return gltfDefaultValue(slot); }

MaterialValue GLTFMaterial::defaultFactorWhenTextured(AttributeSlot slot) const
{
    return gltfDefaultFactorWhenTextured(slot);
}

std::shared_ptr<GLTFMaterial> asGLTFMaterial(const std::shared_ptr<IMaterial>& material)
{
    // The result shares ownership with the argument, and an empty argument gives an empty result.
    return std::dynamic_pointer_cast<GLTFMaterial>(material);
}

} // namespace qvnmat
