#pragma once

#include "material/AttributeSlot.h"

#include <map>
#include <memory>

namespace qvnmat {

class SlotMaterial;
class Texture;
class TextureInstance;

// The state of one material-conversion run (or one material-group copy) that keeps shared
// textures shared: each source texture instance and each source texture is copied once, and
// a copied texture shares the image of its source, so no pixels are ever duplicated.
//
// The maps are keyed by the identity of the source objects. They hold the source pointers
// too, so a source cannot be released and its address reused while the run lasts.
// Create one per run and discard it afterwards; not for use by several threads.
class TextureCloneCache {
public:
    // The clone used by the conversions. An instance whose texture has no image gets a fresh
    // copy of instance and texture (TextureInstance::cloneWithTexture) without consulting or
    // changing the cache; any other instance gets copyInstance. Empty for an empty source.
    std::shared_ptr<TextureInstance> cloneTextureInstance(const std::shared_ptr<TextureInstance>& source);

    // The one copy of the instance for this run: same transform and UV set, pointing at the
    // one copy of the source's texture (copyTexture). Empty for an empty source.
    std::shared_ptr<TextureInstance> copyInstance(const std::shared_ptr<TextureInstance>& source);

    // The one copy of the texture for this run: same image object, a copy of the sampler
    // and the name. Empty for an empty source.
    std::shared_ptr<Texture> copyTexture(const std::shared_ptr<Texture>& source);

    // The "copy texture" rule of the conversions: when the source material has a texture
    // instance on the slot, the target gets cloneTextureInstance of it there.
    void copySlotTexture(const SlotMaterial& source, SlotMaterial& target, AttributeSlot slot);

private:
    std::map<std::shared_ptr<const TextureInstance>, std::shared_ptr<TextureInstance>> instances_;
    std::map<std::shared_ptr<const Texture>, std::shared_ptr<Texture>> textures_;
};

} // namespace qvnmat
