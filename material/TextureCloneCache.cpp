/*
 * Copies texture instances and textures through two identity-keyed maps, so that slots which
 * shared a source object share its copy too, while the pixels stay in the one source image.
 */
#include "material/TextureCloneCache.h"

#include "material/SlotMaterial.h"
#include "material/Texture.h"

namespace qvnmat {

std::shared_ptr<TextureInstance> TextureCloneCache::cloneTextureInstance(const std::shared_ptr<TextureInstance>& source)
{
    if (!source)
        return nullptr;
    if (!source->texture || !source->texture->image)
        return source->cloneWithTexture();
    return copyInstance(source);
}

std::shared_ptr<TextureInstance> TextureCloneCache::copyInstance(const std::shared_ptr<TextureInstance>& source)
{
    if (!source)
        return nullptr;
    // The lookup inserts an empty entry on first use, and the reference fills it in place. It
    // stays valid during copyTexture, which changes only the other map.
    std::shared_ptr<TextureInstance>& copy = instances_[source];
    if (!copy)
        copy = std::make_shared<TextureInstance>(copyTexture(source->texture), source->texCoord, source->transform);
    return copy;
}

std::shared_ptr<Texture> TextureCloneCache::copyTexture(const std::shared_ptr<Texture>& source)
{
    if (!source)
        return nullptr;
    std::shared_ptr<Texture>& copy = textures_[source];
    if (!copy)
        copy = std::make_shared<Texture>(*source); // shares the image, copies sampler and name
    return copy;
}

void TextureCloneCache::copySlotTexture(const SlotMaterial& source, SlotMaterial& target, AttributeSlot slot)
{
    // A source slot without an instance leaves the target's slot as it was.
    if (std::shared_ptr<TextureInstance> instance = source.getTextureInstance(slot))
        target.setTextureInstance(slot, cloneTextureInstance(instance));
}

} // namespace qvnmat
