#pragma once

// Small builders shared by the material-kind, conversion and group tests.

#include "material/Material.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace qvnmat::testing {

// A texture around a new decoded 1 x 1 RGB8 image, with a recognisable sampler and name.
inline std::shared_ptr<Texture> imageTexture(const std::string& name = "tex")
{
    auto texture = makeTexture(1, 1, RGB8);
    texture->name = name;
    texture->sampler.wrapS = TextureSampler::kClampToEdge;
    texture->sampler.name = name + "-sampler";
    return texture;
}

// A new material of the kind with a name.
template <class Kind>
std::shared_ptr<Kind> named(const std::string& name)
{
    auto material = std::make_shared<Kind>();
    material->setName(name);
    return material;
}

// A group of the materials in order, with the given active index.
inline std::shared_ptr<MaterialGroup> groupOf(std::initializer_list<std::shared_ptr<IMaterial>> materials,
                                              std::int32_t active = 0)
{
    auto group = std::make_shared<MaterialGroup>(std::vector<std::shared_ptr<IMaterial>>(materials));
    group->activeIndex = active;
    return group;
}

// Gives the material a name, alpha mode MASK, cutoff 0.3 and a packing mode other than 4.
inline void setNameAndAlpha(SlotMaterial& material)
{
    material.setName("converted");
    material.alphaMode = MASK;
    material.alphaCutoff = 0.3;
    material.packingMode = OcclusionRoughnessMetallic;
}

// A conversion carries name, alpha mode and cutoff; the target keeps its own packing mode.
inline void expectNameAndAlphaCarried(const SlotMaterial& source, const SlotMaterial& target)
{
    EXPECT_EQ(target.getName(), source.getName());
    EXPECT_EQ(target.alphaMode, source.alphaMode);
    EXPECT_EQ(target.alphaCutoff, source.alphaCutoff);
    EXPECT_EQ(target.packingMode, NoPacking);
}

inline std::shared_ptr<SlotMaterial> asSlot(const std::shared_ptr<IMaterial>& material)
{
    return std::dynamic_pointer_cast<SlotMaterial>(material);
}

} // namespace qvnmat::testing
