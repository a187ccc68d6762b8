/*
 * Checks the planning stage of a texture bake: which material slots of the chosen source meshes
 * are worth baking, and which bake slots, channel factors and output images follow from them. A
 * small fixture pairs a source asset with a target copy and binds a context to both; each context
 * test then edits source materials before it lets the context read them. selectBakeMeshes sorts
 * slot contents into textures, varying values and constants, and prepareSlotBakes turns the
 * requested slots into the context's description and its baked textures, so selection has to come
 * first. Several tests run both steps twice on one context, because results of an earlier job must
 * not leak into the next. The remaining tests pin the per-slot rule table, the default pixel types
 * and the packing of dimensions.
 */
#include "raytrace/bake/BakeContext.h"
#include "image/GammaTable.h"
#include "image/ImageSizes.h"
#include "material/TextureImage.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;
using Slots = std::set<AttributeSlot>;

// A source of one quad per material (material i on mesh i) and a target copy of it.
struct TwoSided {
    // The argument counts meshes and materials alike, since each pass of the loop adds one of both
    // to the source. The target receives meshes but no materials. With uvs false the quads have no
    // UV set, which rules out baking from textures.
    explicit TwoSided(std::size_t materials, bool uvs = true)
    {
        for (std::size_t i = 0; i < materials; ++i) {
            auto mesh = baketest::quadMesh(0.0, uvs);
            // Set before the copy for the target is made, so that both meshes of a pair carry the
            // same index.
            mesh->materialIndex = std::int32_t(i);
            baketest::addMeshInstance(*source, mesh);
            // The target gets a Mesh object of its own. A test that later assigns colours to a
            // source mesh therefore leaves its target counterpart without them.
            baketest::addMeshInstance(*target, std::make_shared<qvnx::Mesh>(*mesh));
            // The parameter hides the member of the same name, so this-> is needed to reach the
            // vector.
            this->materials.push_back(baketest::addMaterial(*source));
        }
    }

    // Prepares the slots at 4 x 4 after selecting every mesh.
    void prepare(const Slots& slots)
    {
        // An empty selection stands for all meshes, while a set such as {0} narrows it to the
        // listed indices. The call must precede prepareSlotBakes, which works from the textures
        // and values gathered here.
        context.selectBakeMeshes({});
        context.slotsToBake = slots;
        // slotsToBake is replaced on each call, whereas this loop merely adds or overwrites sizes.
        // After a second prepare with fewer slots, do not take an entry in slotDimensions as a
        // sign that the slot was requested.
        for (AttributeSlot slot : slots)
            context.slotDimensions[slot] = qvn::packSlotDimensions(4, 4);
        context.prepareSlotBakes();
    }

    // The index is a position in the description's list, not an AttributeSlot number. at() throws
    // when it is out of range, so tests assert the list's size first where a wrong count would
    // make the later checks meaningless.
    const qvn::BakeSlot& bakeSlot(std::size_t i) const { return *context.description.bakeSlots.at(i); }

    baketest::MeshSettings settings;
    std::unique_ptr<qvnx::Asset> source = baketest::emptyAsset();
    std::unique_ptr<qvnx::Asset> target = baketest::emptyAsset();
    // Entry i is the source material of mesh i. The pointers are shared with the caller so that
    // tests can edit a material after the fixture is built; replacing a material group in the
    // source does not update them.
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> materials;
    // Has to stay below source and target: members are initialised in declaration order, and the
    // context takes raw pointers from both. Destruction runs in reverse, so the context goes
    // before the assets it points to.
    qvn::BakeContext context{source.get(), target.get()};
};

// Without UVs the metallic texture cannot be looked up and is ignored, while roughness 0.2 against
// 0.7 differs between materials and can still be baked per material.
TEST(BakeContextSource, WithoutUvSetsOnlyVaryingValuesAndVertexColoursAreBakeable)
{
    TwoSided bake(2, false);
    bake.materials[0]->setTexture(qvnmat::Metallic, baketest::textureOf(4, 4, qvnmat::R8));
    bake.materials[0]->setValue(qvnmat::Roughness, MaterialValue::all(0.2));
    bake.materials[1]->setValue(qvnmat::Roughness, MaterialValue::all(0.7));
    EXPECT_EQ(bake.context.selectBakeMeshes({}), Slots{qvnmat::Roughness});
    EXPECT_TRUE(bake.context.texturedSlots.empty());

    // Sixteen numbers make four opaque red RGBA colours. Mesh 1 alone has them, and that is enough
    // to make the base colour bakeable for the whole selection.
    bake.source->meshes[1]->colors = baketest::doubleValues({1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1});
    EXPECT_EQ(bake.context.selectBakeMeshes({}), (Slots{qvnmat::BaseColor, qvnmat::Roughness}));
    // Under this workflow the same vertex colours count for Diffuse instead of BaseColor; the
    // roughness result is unaffected.
    bake.source->materialWorkflow = 1;
    EXPECT_EQ(bake.context.selectBakeMeshes({}), (Slots{qvnmat::Roughness, qvnmat::Diffuse}));
    // Vertex colours of a mesh that takes no part do not count.
    EXPECT_EQ(bake.context.selectBakeMeshes({0}), Slots{});
}

// Selecting again must rebuild textures, constants and used material indices from nothing.
// Material 0 holds the one texture, so choosing mesh 1 alone has to make the metallic slot
// disappear.
TEST(BakeContextSource, ASelectionForgetsTheSourcesOfTheLastOne)
{
    TwoSided bake(2);
    bake.materials[0]->setTexture(qvnmat::Metallic, baketest::textureOf(4, 4, qvnmat::R8));
    for (const auto& material : bake.materials)
        material->setValue(qvnmat::Roughness, MaterialValue::all(0.5));
    // Roughness is 0.5 on both materials, so it is recorded as a constant and not reported as
    // bakeable.
    EXPECT_EQ(bake.context.selectBakeMeshes({}), Slots{qvnmat::Metallic});
    EXPECT_EQ(bake.context.constantSlotValues.count(qvnmat::Roughness), 1u);
    EXPECT_EQ(bake.context.selectBakeMeshes({1}), Slots{});
    EXPECT_EQ(bake.context.findSlotTexture(qvnmat::Metallic), nullptr);
    EXPECT_EQ(bake.context.usedMaterialIndices, std::set<std::int32_t>{1});
    // Material 0 still has its roughness of 0.5, but mesh 0 is not selected. With the value gone
    // from material 1, a constant left in the table could only come from an earlier selection.
    bake.materials[1]->removeValue(qvnmat::Roughness);
    bake.context.selectBakeMeshes({1});
    EXPECT_TRUE(bake.context.constantSlotValues.empty());
}

// When materials bring textures of different layouts to one slot, the three-channel one must win
// over the single-channel one. Running both orders rules out a result that merely keeps the first
// or the last texture met.
TEST(BakeContextSource, TheTextureWithMoreChannelsIsKeptInEitherOrder)
{
    for (bool threeFirst : {false, true}) {
        TwoSided bake(2);
        auto one = baketest::textureOf(4, 4, qvnmat::R8);
        auto three = baketest::textureOf(4, 4, qvnmat::RGB8);
        bake.materials[0]->setTexture(qvnmat::Roughness, threeFirst ? three : one);
        bake.materials[1]->setTexture(qvnmat::Roughness, threeFirst ? one : three);
        EXPECT_EQ(bake.context.selectBakeMeshes({}), Slots{qvnmat::Roughness});
        EXPECT_EQ(bake.context.findSlotTexture(qvnmat::Roughness)->texture, three) << threeFirst;
    }
}

// Four materials with 0.25, 0.25, 0.75 and 0.75 disagree as a whole, but agree within each origin.
// The slot then needs no texture: the context keeps one constant for each origin material.
TEST(BakeContextSource, ValuesAgreeingPerOriginGiveOneConstantPerOrigin)
{
    TwoSided bake(4);
    // Meshes 0 and 1 come from one origin material, meshes 2 and 3 from another.
    auto originA = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
    auto originB = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
    // Keys are mesh indices and values are the materials the meshes had before flattening. Without
    // such a record, differing values make the slot varying, as the roughness case without UV sets
    // shows.
    bake.source->flatteningRecord.groupByMesh = {{0, originA}, {1, originA}, {2, originB}, {3, originB}};
    for (std::size_t i = 0; i < 4; ++i)
        bake.materials[i]->setValue(qvnmat::Metallic, MaterialValue::all(i < 2 ? 0.25 : 0.75));
    EXPECT_EQ(bake.context.selectBakeMeshes({}), Slots{});
    // The inner table is keyed by the origin's active slot material, not by the flattened material
    // on the mesh, which is why the lookups go through activeSlotMaterial.
    const auto& perOrigin = bake.context.perMaterialSlotValues[qvnmat::Metallic];
    ASSERT_EQ(perOrigin.size(), 2u);
    EXPECT_EQ((*perOrigin.at(qvnmat::activeSlotMaterial(originA)))[0], 0.25);
    EXPECT_EQ((*perOrigin.at(qvnmat::activeSlotMaterial(originB)))[0], 0.75);
    // The two tables exclude each other here: a single constant would give one of the origins the
    // wrong value.
    EXPECT_EQ(bake.context.constantSlotValues.count(qvnmat::Metallic), 0u);
}

// A slot without a value holds its kind's default: a USD preview surface without metallic is
// metallic 0, which a glTF-kind baked material (default 1) must state, or the bake turns to
// metal. Defaults the two kinds share stay unstated.
TEST(BakeContextSource, ASourceKindsDefaultThatTheBakedKindLacksIsKept)
{
    struct Case {
        const char* name;
        qvnmat::MaterialKind first;
        qvnmat::MaterialKind second;
        // When empty, the second material is left without the value and its kind's default
        // applies.
        std::optional<double> secondMetallic;
        std::optional<double> constant; // the constant metallic, none when unset or varying
        bool varying;
    };
    // Defaults take part in the comparison as if they were set. USD's 0 beside an explicit glTF 0
    // gives the constant 0, and beside an explicit 1 it varies. Two glTF materials share the
    // default 1 with the baked kind, so nothing is written.
    const Case cases[] = {
        {"USD preview surfaces without metallic", qvnmat::USDPreviewSurfaceKind, qvnmat::USDPreviewSurfaceKind,
         std::nullopt, 0.0, false},
        {"USD default beside a glTF metallic 0", qvnmat::USDPreviewSurfaceKind, qvnmat::GLTFKind, 0.0, 0.0, false},
        {"USD default beside a glTF metallic 1", qvnmat::USDPreviewSurfaceKind, qvnmat::GLTFKind, 1.0, std::nullopt,
         true},
        {"glTF materials without metallic", qvnmat::GLTFKind, qvnmat::GLTFKind, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoSided bake(2);
        // Overwrites the groups the fixture created, because the kind is chosen when a material is
        // created. From here on bake.materials refers to the replaced materials.
        for (std::size_t i = 0; i < 2; ++i)
            bake.source->materialGroups[i] = qvnmat::createNamedMaterial(i == 0 ? c.first : c.second);
        // The value goes through the new group's active slot material; setting it on
        // bake.materials[1] would not reach the material now in the source.
        if (c.secondMetallic)
            qvnmat::activeSlotMaterial(bake.source->materialGroups[1])
                ->setValue(qvnmat::Metallic, MaterialValue::all(*c.secondMetallic));
        bake.context.selectBakeMeshes({});
        EXPECT_EQ(bake.context.varyingValueSlots.count(qvnmat::Metallic), c.varying ? 1u : 0u);
        const auto baked = bake.context.createBakedMaterial();
        const qvnmat::MaterialValue* metallic = baked->getValue(qvnmat::Metallic);
        // Demands that both sides are present or both absent, so the optional below is
        // dereferenced only when it holds a number.
        ASSERT_EQ(metallic != nullptr, c.constant.has_value());
        if (metallic) {
            EXPECT_EQ((*metallic)[0], *c.constant);
        }
    }
}

// A slot is constant only if all chosen materials agree on it. Both one-sided cases are listed
// because a comparison that starts from the first material could miss a value that appears later.
TEST(BakeContextSource, MissingOrDifferingValuesMakeTheSlotVarying)
{
    // NaN compares unequal to itself, so two materials that both hold NaN count as differing and
    // the slot is varying.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<MaterialValue> first;
        std::optional<MaterialValue> second;
        bool varying;
    };
    // The fourth component is compared as well: 0.5 against 0.6 there is enough, although the
    // first three are equal. When neither material has the value, the slot is neither varying nor
    // constant.
    const Case cases[] = {
        {"equal", MaterialValue::all(0.5), MaterialValue::all(0.5), false},
        {"one lacks it", MaterialValue::all(0.5), std::nullopt, true},
        {"the first lacks it", std::nullopt, MaterialValue::all(0.5), true},
        {"fourth component differs", MaterialValue(0.5, 0.5, 0.5, 0.5), MaterialValue(0.5, 0.5, 0.5, 0.6), true},
        {"NaN", MaterialValue(nan, 0, 0, 0), MaterialValue(nan, 0, 0, 0), true},
        {"neither has it", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        TwoSided bake(2);
        if (c.first)
            bake.materials[0]->setValue(qvnmat::Transmission, *c.first);
        if (c.second)
            bake.materials[1]->setValue(qvnmat::Transmission, *c.second);
        bake.context.selectBakeMeshes({});
        EXPECT_EQ(bake.context.varyingValueSlots.count(qvnmat::Transmission), c.varying ? 1u : 0u) << c.name;
        // Without origins one constant stands for all materials when they agree.
        const bool constant = !c.varying && (c.first || c.second);
        EXPECT_EQ(bake.context.constantSlotValues.count(qvnmat::Transmission), constant ? 1u : 0u) << c.name;
    }
}

// Stored channels must fit the range 0 to 1, so one scale is shared by all materials of the slot;
// separate scales would lose their relative brightness.
TEST(BakeContextChannels, ValuesAboveOneAreScaledAndColoursGammaEncoded)
{
    TwoSided bake(2);
    bake.materials[0]->setValue(qvnmat::Emissive, MaterialValue(4, 2, 1, 1));
    bake.materials[1]->setValue(qvnmat::Emissive, MaterialValue(1, 0.5, 0, 1));
    bake.prepare({qvnmat::Emissive});
    // The largest component of both materials is 4, which gives 1 / 4 = 0.25.
    EXPECT_EQ(bake.context.valueScale.at(qvnmat::Emissive), 0.25);
    ASSERT_EQ(bake.context.description.bakeSlots.size(), 1u);
    const qvn::MaterialChannelList& list = *bake.bakeSlot(0).sources;
    ASSERT_EQ(list.size(), 2u);
    const MaterialValue values[] = {{4, 2, 1, 1}, {1, 0.5, 0, 1}};
    for (std::size_t m = 0; m < 2; ++m) {
        // Scaling comes before the gamma step. For the 2 of the first material that is 2 * 0.25 =
        // 0.5, then 0.5 to the power 1 / 2.2, about 0.73.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(list.at(m)->factor[i], std::pow(values[m][i] * 0.25, 1.0 / 2.2)) << m << i;
        // The fourth component is scaled but stays linear: 1 becomes 0.25.
        EXPECT_DOUBLE_EQ(list.at(m)->factor[3], values[m][3] * 0.25) << m;
    }
}

// A 300 x 512 texture in RGB8 or R8 is replaced by a 512 x 512 copy. The other layouts listed keep
// their size despite the odd width, and 256 x 256 needs no copy.
TEST(BakeContextChannels, NonPowerOfTwoTexturesAreSampledThroughCopiesTheFilterCanMake)
{
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        qvnmat::PixelType type;
        bool resampled;
    };
    // Built before any texture is prepared. The other test that uses a 300 pixel wide source does
    // the same.
    qvnx::image::buildGammaDecodeTable();
    const Case cases[] = {{300, 512, qvnmat::RGB8, true}, {256, 256, qvnmat::RGB8, false},
                          {300, 512, qvnmat::R8, true},   {300, 512, qvnmat::RGB16, false},
                          {300, 512, qvnmat::RG8, false}, {300, 512, qvnmat::RGBA32F, false}};
    for (const Case& c : cases) {
        TwoSided bake(1);
        auto texture = baketest::textureOf(c.width, c.height, c.type);
        texture->sampler.wrapS = qvnmat::TextureSampler::kClampToEdge;
        bake.materials[0]->setTexture(qvnmat::Metallic, texture);
        bake.prepare({qvnmat::Metallic});
        const qvnmat::Image& image = bake.bakeSlot(0).sources->at(0)->image;
        // These entries own the copies. The channel image merely points at their pixels, so they
        // must live as long as the channel lists are sampled.
        const auto& kept = bake.context.description.resampledSourceImages;
        if (c.resampled) {
            ASSERT_EQ(kept.size(), 1u) << c.width;
            EXPECT_EQ(image.width, 512u);
            EXPECT_EQ(image.height, 512u);
            EXPECT_EQ(image.data, kept[0]->image->getImage().data);
        } else {
            EXPECT_TRUE(kept.empty()) << c.type;
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.pixelType, c.type);
            // The channel shares the texture's own pixels.
            EXPECT_EQ(image.data, texture->image->getImage().data) << c.type;
        }
        // Holds with and without a copy: clamping set on the texture's sampler reaches the channel
        // image as wrap mode 1.
        EXPECT_EQ(image.wrapS, 1) << "the sampler applies to the channel image";
    }
}

TEST(BakeContextSlots, TheTableGivesPathPixelTypeAndKindPerSlot)
{
    using qvn::SlotBakePath;
    using Path = SlotBakePath;
    struct Row {
        Path path;
        qvnmat::PixelType type;
        qvn::BakeKind kind;
    };
    const Row none{Path::None, qvnmat::R8, qvn::BakeValue};
    const Row colour{Path::Value, qvnmat::RGB8, qvn::BakeColour};
    const Row scalar{Path::Value, qvnmat::R8, qvn::BakeValue};
    const Row normal{Path::Normal, qvnmat::RGB8, qvn::BakeTangentFromTangentNormals};
    // A row's position is its AttributeSlot number, so an inserted or dropped row shifts all later
    // ones. Too many rows fail to compile, but missing ones are silently zero-filled at the end;
    // the numbers on every fifth row help to keep count.
    const std::array<Row, qvnmat::SlotEnd> expected{
        Row{Path::Colour, qvnmat::RGB8, qvn::BakeColour}, // 0
        Row{Path::Opacity, qvnmat::R8, qvn::BakeValue},
        scalar,
        scalar,
        none,
        colour, // 5
        normal,
        Row{Path::Normal, qvnmat::RGB8, qvn::BakeObjectFromTangentNormals},
        none,
        Row{Path::Occlusion, qvnmat::R8, qvn::BakeValue},
        Row{Path::Displacement, qvnmat::R32F, qvn::BakeDisplacement}, // 10
        none,
        none,
        Row{Path::Colour, qvnmat::RGB8, qvn::BakeColour},
        colour,
        scalar, // 15
        scalar,
        scalar,
        Row{Path::ClearcoatNormal, qvnmat::RGB8, qvn::BakeTangentFromTangentNormals},
        none,
        scalar, // 20
        colour,
        scalar,
        scalar,
        scalar,
        colour, // 25
        scalar,
        none,
        none,
        none,
        Row{Path::TargetValue, qvnmat::RGB8, qvn::BakeColour}, // 30
        none,
        scalar,
        none,
        scalar,
        none, // 35
        none,
        none,
        none,
        none,
        none, // 40
        none,
        colour,
        none,
        colour,
        none, // 45
        none,
        colour,
        none,
        colour,
        none, // 50
        none,
    };
    for (std::size_t s = 0; s < qvnmat::SlotEnd; ++s) {
        EXPECT_EQ(qvn::kSlotBakeRules[s].path, expected[s].path) << s;
        // Rows without a path have placeholder pixel types and kinds, so those two are not
        // compared.
        if (expected[s].path == Path::None)
            continue;
        EXPECT_EQ(qvn::kSlotBakeRules[s].pixelType, expected[s].type) << s;
        EXPECT_EQ(qvn::kSlotBakeRules[s].kind, expected[s].kind) << s;
    }
}

// Defaults exist for slots without a bake path too: 29 and 31 expect R8 here though the rule table
// gives them none. Slots in neither set fall back to RGBA8, apart from slot 10 with its single
// float channel.
TEST(BakeContextSlots, DefaultPixelTypesPerSlot)
{
    const std::set<int> rgb8{0, 5, 6, 7, 13, 14, 18, 21, 25, 30, 42, 44, 47, 49};
    const std::set<int> r8{1, 2, 3, 9, 15, 16, 17, 20, 22, 23, 24, 26, 29, 31, 32, 33, 34, 35, 36, 38, 39};
    for (int s = 0; s < qvnmat::SlotEnd; ++s) {
        qvnmat::PixelType expected = qvnmat::RGBA8;
        if (rgb8.count(s))
            expected = qvnmat::RGB8;
        else if (r8.count(s))
            expected = qvnmat::R8;
        else if (s == 10)
            expected = qvnmat::R32F;
        EXPECT_EQ(qvn::defaultBakePixelType(AttributeSlot(s)), expected) << s;
    }
    // Channel count and component type both matter: three float channels count as colour, while
    // three 16-bit channels fall under the other layouts.
    EXPECT_EQ(qvn::bakeKindOfPixelType(qvnmat::RGB32F), qvn::BakeColour);
    EXPECT_EQ(qvn::bakeKindOfPixelType(qvnmat::R32F), qvn::BakeValue);
    EXPECT_EQ(qvn::bakeKindOfPixelType(qvnmat::RGBA8), qvn::BakeOtherLayout);
    EXPECT_EQ(qvn::bakeKindOfPixelType(qvnmat::RGB16), qvn::BakeOtherLayout);
}

// The requested slot decides the space of the result, and the source texture decides where the
// normals come from. Three sources times two slots give the six kinds checked here; without a
// texture the geometry supplies the normals.
TEST(BakeContextSlots, NormalSlotsFollowTheirSourceTextures)
{
    struct Case {
        const char* name;
        std::optional<AttributeSlot> sourceTexture;
        qvn::BakeKind tangentKind;
        qvn::BakeKind objectKind;
    };
    const Case cases[] = {
        {"tangent-space source", qvnmat::TSNormal, qvn::BakeTangentFromTangentNormals,
         qvn::BakeObjectFromTangentNormals},
        {"object-space source", qvnmat::OSNormal, qvn::BakeTangentFromObjectNormals, qvn::BakeObjectFromObjectNormals},
        {"geometry only", std::nullopt, qvn::BakeTangentFromGeometry, qvn::BakeObjectFromGeometry},
    };
    for (const Case& c : cases) {
        for (AttributeSlot slot : {qvnmat::TSNormal, qvnmat::OSNormal}) {
            TwoSided bake(1);
            if (c.sourceTexture)
                bake.materials[0]->setTexture(*c.sourceTexture, baketest::textureOf(4, 4));
            bake.prepare({slot});
            ASSERT_EQ(bake.context.description.bakeSlots.size(), 1u) << c.name;
            EXPECT_EQ(bake.bakeSlot(0).kind, slot == qvnmat::TSNormal ? c.tangentKind : c.objectKind) << c.name;
            // The recorded index is the position in bakeSlots, 0 because a single slot was
            // requested.
            EXPECT_EQ(bake.context.normalBakeSlotIndex.at(slot), 0);
            EXPECT_EQ(bake.context.description.outputImages.at(0)->pixelType, qvnmat::RGB8);
            EXPECT_EQ(bake.context.description.outputImages.at(0)->normalEncoding, 1);
        }
    }
}

// Roughness 0.1 and 0.2 both lie below the threshold of 0.5, so the tangent normal map is left
// out. The clearcoat normal is judged by ClearcoatRoughness instead, which neither material sets
// at first, and that does not count as smooth.
TEST(BakeContextSlots, SmoothSourcesWithoutNormalTexturesBakeNoNormalMap)
{
    TwoSided bake(2);
    bake.materials[0]->setValue(qvnmat::Roughness, MaterialValue::all(0.1));
    bake.materials[1]->setValue(qvnmat::Roughness, MaterialValue::all(0.2));
    bake.context.parameters.skipNormalsRoughness = 0.5;
    bake.prepare({qvnmat::TSNormal, qvnmat::ClearcoatNormal});
    // Only the clearcoat normal of the rough coats, with its roughness mask.
    ASSERT_EQ(bake.context.description.bakeSlots.size(), 2u);
    EXPECT_EQ(bake.bakeSlot(0).kind, qvn::BakeTangentFromGeometry);
    EXPECT_EQ(bake.context.normalBakeSlotIndex.count(qvnmat::TSNormal), 0u);
    bake.materials[1]->setValue(qvnmat::ClearcoatRoughness, MaterialValue::all(0.1));
    bake.materials[0]->setValue(qvnmat::ClearcoatRoughness, MaterialValue::all(0.1));
    // Emptied by hand so that the check after the next prepare sees nothing but what that call
    // adds.
    bake.context.bakedTextures.clear();
    bake.prepare({qvnmat::TSNormal, qvnmat::ClearcoatNormal});
    EXPECT_EQ(bake.context.description.bakeSlots.size(), 0u);
    EXPECT_TRUE(bake.context.bakedTextures.empty());
    EXPECT_EQ(bake.context.description.outputImages.size(), 0u);
    EXPECT_TRUE(bake.context.normalBakeSlotIndex.empty()) << "no index survives from the earlier job";

    // One rough material is enough.
    bake.materials[1]->setValue(qvnmat::Roughness, MaterialValue::all(0.9));
    bake.prepare({qvnmat::TSNormal});
    ASSERT_EQ(bake.context.description.bakeSlots.size(), 2u) << "the normal map and its roughness mask";
    EXPECT_EQ(bake.bakeSlot(0).kind, qvn::BakeTangentFromGeometry);
    // pairedSlot is an index into bakeSlots: the normal map at 0 names its mask at 1.
    EXPECT_EQ(bake.bakeSlot(0).pairedSlot, 1);
    EXPECT_EQ(bake.context.description.outputImages.size(), 1u) << "the mask has no output";
}

// A float map takes precedence over the wider integer type, so the case with both parameters set
// still gives RGB32F. Integer maps use normal encoding 1 and float maps 0, and the texture and the
// output image must agree on it.
TEST(BakeContextSlots, NormalTexturePixelTypesFollowTheParameters)
{
    struct Case {
        bool scaleDiffers;
        bool floatMap;
        qvnmat::PixelType type;
        std::int32_t encoding;
    };
    const Case cases[] = {{false, false, qvnmat::RGB8, 1},
                          {true, false, qvnmat::RGB16, 1},
                          {false, true, qvnmat::RGB32F, 0},
                          {true, true, qvnmat::RGB32F, 0}};
    for (const Case& c : cases) {
        TwoSided bake(1);
        bake.materials[0]->setTexture(qvnmat::TSNormal, baketest::textureOf(4, 4));
        bake.context.parameters.normalScaleDiffers = c.scaleDiffers;
        bake.context.parameters.floatNormalMap = c.floatMap;
        bake.prepare({qvnmat::TSNormal});
        const qvnmat::Image& image = bake.context.bakedTextures.at(qvnmat::TSNormal)->image->getImage();
        EXPECT_EQ(image.pixelType, c.type);
        EXPECT_EQ(image.normalEncoding, c.encoding);
        EXPECT_EQ(bake.context.description.outputImages.at(0)->normalEncoding, c.encoding);
    }
}

// The occlusion texture is present in both passes; the parameter alone decides whether it is
// carried over or occlusion is traced anew.
TEST(BakeContextSlots, OcclusionIsTransferredOrTraced)
{
    for (bool replace : {false, true}) {
        TwoSided bake(1);
        bake.materials[0]->setTexture(qvnmat::Occlusion, baketest::textureOf(4, 4, qvnmat::R8));
        bake.materials[0]->setValue(qvnmat::Metallic, MaterialValue::all(0.5));
        bake.context.parameters.aoReplaceOriginal = replace;
        // Metallic has a constant value and no texture: a texture but no bake slot.
        bake.prepare({qvnmat::Metallic, qvnmat::Occlusion});
        // One bake slot but two output images: the lists differ in length, so an index into one
        // must not be used for the other.
        ASSERT_EQ(bake.context.description.bakeSlots.size(), 1u);
        EXPECT_EQ(bake.bakeSlot(0).kind, replace ? qvn::BakeTracedOcclusion : qvn::BakeValue);
        EXPECT_EQ(bake.context.description.outputImages.size(), 2u);
        EXPECT_EQ(bake.context.bakedTextures.size(), 2u);
    }
}

TEST(BakeContextSlots, AttenuationColourOnlyForTheAdobeStandardKind)
{
    for (std::int32_t kind : {qvnmat::GLTFKind, qvnmat::AdobeStandardKind}) {
        TwoSided bake(1);
        // The target's kind decides, not that of the source materials. It is set after the context
        // was constructed, so the context has to read it when it selects or prepares.
        bake.target->materialKind = kind;
        bake.materials[0]->setTexture(qvnmat::AttenuationColor, baketest::textureOf(4, 4));
        bake.prepare({qvnmat::AttenuationColor});
        if (kind == qvnmat::GLTFKind) {
            EXPECT_EQ(bake.context.description.bakeSlots.size(), 0u);
            EXPECT_TRUE(bake.context.bakedTextures.empty());
        } else {
            ASSERT_EQ(bake.context.description.bakeSlots.size(), 1u);
            EXPECT_EQ(bake.bakeSlot(0).kind, qvn::BakeColour);
        }
    }
}

// With no texture there is no channel list, so sources is null and the vertex colours alone feed
// the slot. Colour and opacity use different colourSet numbers, and baseColorSlot and opacitySlot
// record where each landed in bakeSlots.
TEST(BakeContextSlots, VertexColoursFeedTheColourAndOpacitySlots)
{
    TwoSided bake(1);
    bake.source->meshes[0]->colors = baketest::doubleValues({1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1});
    bake.prepare({qvnmat::BaseColor, qvnmat::Opacity});
    ASSERT_EQ(bake.context.description.bakeSlots.size(), 2u);
    EXPECT_EQ(bake.bakeSlot(0).kind, qvn::BakeColour);
    EXPECT_EQ(bake.bakeSlot(0).sources, nullptr);
    EXPECT_EQ(bake.bakeSlot(0).colourSet, 0);
    EXPECT_EQ(bake.bakeSlot(1).sources, nullptr);
    EXPECT_EQ(bake.bakeSlot(1).colourSet, 1);
    EXPECT_EQ(bake.context.description.baseColorSlot, 0);
    EXPECT_EQ(bake.context.description.opacitySlot, 1);

    // With a colour texture the material slot reads the vertex colours too.
    bake.materials[0]->setTexture(qvnmat::BaseColor, baketest::textureOf(4, 4));
    bake.prepare({qvnmat::BaseColor});
    ASSERT_EQ(bake.context.description.bakeSlots.size(), 1u);
    EXPECT_NE(bake.bakeSlot(0).sources, nullptr);
    EXPECT_EQ(bake.bakeSlot(0).colourSet, 0);
    EXPECT_EQ(bake.context.description.opacitySlot, -1) << "no slot index survives from the earlier job";
}

// Fixes the order other code can index by: requested slots in table order, then the roughness
// mask, then named textures.
TEST(BakeContextSlots, BakeSlotsAndImagesAppendInTableThenMaskThenNamedOrder)
{
    TwoSided bake(1);
    bake.materials[0]->setTexture(qvnmat::TSNormal, baketest::textureOf(4, 4));
    bake.materials[0]->setTexture(qvnmat::Roughness, baketest::textureOf(4, 4, qvnmat::R8));
    bake.materials[0]->setTexture(qvnmat::Displacement, baketest::textureOf(4, 4, qvnmat::R32F));
    auto named = baketest::textureOf(4, 4, qvnmat::RGBA8);
    bake.materials[0]->setNamedTexture("map_Ns", named);
    // With this threshold set, the normal map gets a roughness mask as a further slot; tests that
    // leave it alone get the normal slot by itself.
    bake.context.parameters.skipNormalsRoughness = 0.5;
    // Size the named texture, which has no entry in slotDimensions. The table slots keep the 4 x 4
    // given by prepare.
    bake.context.parameters.width = 8;
    bake.context.parameters.height = 2;
    bake.prepare({qvnmat::Roughness, qvnmat::TSNormal, qvnmat::Displacement});

    const qvn::BakeDescription& d = bake.context.description;
    std::vector<std::int32_t> kinds;
    for (std::size_t i = 0; i < d.bakeSlots.size(); ++i)
        kinds.push_back(bake.bakeSlot(i).kind);
    // Roughness, TSNormal, Displacement, the roughness mask, the named texture.
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{qvn::BakeValue, qvn::BakeTangentFromTangentNormals,
                                                qvn::BakeDisplacement, qvn::BakeValue, qvn::BakeOtherLayout}));
    // The mask comes after the three requested slots, hence index 3 and not the one right behind
    // the normal map.
    EXPECT_EQ(bake.bakeSlot(1).pairedSlot, 3);
    ASSERT_EQ(d.outputImages.size(), 4u);
    EXPECT_EQ(d.outputImages.at(0)->data, bake.context.bakedTextures.at(qvnmat::Roughness)->image->getImage().data);
    EXPECT_EQ(d.outputImages.at(2)->pixelType, qvnmat::R32F);
    const qvnmat::Image& namedOutput = *d.outputImages.at(3);
    EXPECT_EQ(namedOutput.width, 8u);
    EXPECT_EQ(namedOutput.height, 2u);
    EXPECT_EQ(namedOutput.data, bake.context.bakedNamedTextures.at("map_Ns")->image->getImage().data);
    // Named textures are carried over unchanged, with neither a scale nor a gamma step in the
    // factor.
    EXPECT_EQ(bake.bakeSlot(4).sources->at(0)->factor, (std::array<double, 4>{1, 1, 1, 1}));
    // By slot, the mask has no output and the named texture keeps its own image although
    // the image list is one shorter than the slot list.
    const std::vector<qvnmat::Image> bySlot = d.outputImagesBySlot();
    // Slot 3 is the mask and gets an entry with null data, so slot 4 maps to output image 3.
    // Callers have to test data before writing.
    ASSERT_EQ(bySlot.size(), 5u);
    EXPECT_EQ(bySlot[2].pixelType, qvnmat::R32F);
    EXPECT_EQ(bySlot[3].data, nullptr);
    EXPECT_EQ(bySlot[4].data, namedOutput.data);
}

TEST(BakeContextSlots, SlotTexturesClampAndClearKeepsTheContextTables)
{
    qvnx::image::buildGammaDecodeTable();
    TwoSided bake(1);
    auto wide = baketest::textureOf(300, 512);
    bake.materials[0]->setTexture(qvnmat::BaseColor, wide);
    // The steps are spelled out instead of calling prepare, which would give Metallic a size of 4
    // x 4 and hide the case without dimensions.
    bake.context.selectBakeMeshes({});
    bake.context.slotsToBake = {qvnmat::BaseColor, qvnmat::Metallic};
    bake.context.slotDimensions[qvnmat::BaseColor] = qvn::packSlotDimensions(16, 8);
    bake.context.prepareSlotBakes();
    const auto& texture = *bake.context.bakedTextures.at(qvnmat::BaseColor);
    EXPECT_EQ(texture.sampler.wrapS, 33071);
    EXPECT_EQ(texture.sampler.wrapT, 33071);
    EXPECT_EQ(texture.image->getImage().width, 16u);
    EXPECT_EQ(texture.image->getImage().height, 8u);
    // A slot without dimensions gets a 0 x 0 texture.
    EXPECT_EQ(bake.context.bakedTextures.at(qvnmat::Metallic)->image->getImage().width, 0u);

    qvn::BakeDescription& d = bake.context.description;
    // Puts something into the fields that the prepared job may have left empty, so that the checks
    // after clear tell emptied fields from kept ones.
    d.triangleCageDistances.push_back(std::make_shared<qvn::DoubleVector>(3));
    d.displacementRange = {-1.0, 2.0};
    d.ownedBuffers.push_back(std::make_unique<std::uint8_t[]>(4));
    d.coreRecords.pushBack(7);
    d.clear();
    EXPECT_TRUE(d.bakeSlots.empty());
    EXPECT_TRUE(d.outputImages.empty());
    EXPECT_TRUE(d.coreRecords.empty());
    EXPECT_TRUE(d.channelLists.empty());
    EXPECT_TRUE(d.ownedBuffers.empty());
    // Reads 0 although no bake slots remain, so this index alone does not prove that a base colour
    // slot exists.
    EXPECT_EQ(d.baseColorSlot, 0);
    // Cage distances, displacement range and resampled source images outlive clear. The one
    // resampled image comes from the 300 x 512 base colour texture.
    EXPECT_EQ(d.triangleCageDistances.size(), 1u);
    EXPECT_EQ(d.displacementRange, (std::array<double, 2>{-1.0, 2.0}));
    EXPECT_EQ(d.resampledSourceImages.size(), 1u);
}

TEST(BakeContextSlots, SlotDimensionsPackWidthLowAndHeightHigh)
{
    const std::uint64_t packed = qvn::packSlotDimensions(300, 7);
    // The cast widens 7 before the shift, since shifting a 32-bit int by 32 is undefined. The
    // result is 7 * 4294967296 + 300 = 30064771372, with 32 bits for each side.
    EXPECT_EQ(packed, 300u + (std::uint64_t(7) << 32));
    EXPECT_EQ(qvn::slotWidth(packed), 300u);
    EXPECT_EQ(qvn::slotHeight(packed), 7u);
}

} // namespace
