/*
 * Decides which meshes of a reduced asset get new UVs and baked textures, sorts them into atlas
 * groups, and works out atlas sizes per material slot. Source and target are indexed in parallel:
 * index i means the same mesh in both. prepareAtlasGroups classifies the meshes once for the
 * material textures and, when normals or ambient occlusion are baked, a second time with wider
 * rules, then appends groups to the caller's vector. computeAtlasSize needs those groups already
 * filled, because it turns the area of their baked meshes into pixels. Nothing is kept between
 * calls except what is stored in the groups.
 */
#include "pipeline/AtlasGroups.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "image/ImageSizes.h"
#include "material/AttributeSlot.h"
#include "material/TextureEdits.h"
#include "pipeline/CompactSteps.h"
#include "raytrace/bake/AtlasBakeDrivers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace qvnx::ops {

namespace {

using MeshList = std::vector<std::uint64_t>;

constexpr std::int32_t kSeparateMaterialsMode = 4;

bool hasPositionIndices(const Mesh& mesh) { return !mesh.positionIndices.empty(); }

// UV set 0 exists and holds coordinates and indices.
bool hasUvSetZero(const Mesh& mesh)
{
    const qvn::DoubleVector* uvs = mesh.getUvSet(0);
    const qvn::UIntVector* indices = mesh.getUvIndexSet(0);
    return uvs && indices && !uvs->empty() && !indices->empty();
}

// Returns null both for an index past the end and for an empty entry, so callers need one test for
// the two cases. The pointer is borrowed; the asset keeps ownership.
const Mesh* meshAt(const Asset& asset, std::size_t i)
{
    return i < asset.meshes.size() ? asset.meshes[i].get() : nullptr;
}

// Where one classified mesh goes: the unwrap list, the bake list, or both.
struct MeshWish {
    // classifyMesh sets unwrap only together with bake, so each unwrap list it feeds starts out as
    // a subset of the matching bake list.
    bool unwrap = false;
    bool bake = false;
};

// The classification of one mesh; no wish when the mesh is skipped. warned tells whether the
// lost-colours warning was written in this call already.
MeshWish classifyMesh(const Asset& source, const Mesh& sourceMesh, const Mesh& targetMesh, bool kept,
                      bool forceBakeUnkept, bool secondPass, bool& warned)
{
    // Kept meshes get here only in the second pass, since classifyMeshesForAtlas drops them before
    // the call in the first. The order of the tests matters: the colour check on kept meshes comes
    // before the material collapse, which comes before textures.
    const bool noColours = sourceMesh.colors.empty();
    if (kept && !noColours) {
        if (!warned)
            warningStream(2) << "Vertex colors were lost during decimation while preserving UVs." << std::endl;
        warned = true;
        return {};
    }
    // Several source materials collapsed into one: the merged material must be baked.
    if (!sourceMesh.hasSingleMaterial() && targetMesh.hasSingleMaterial())
        return {true, true};

    // From here on a kept mesh has no colours, because the first test has returned for the others.
    bool unwrap = false;
    if (!kept && !noColours)
        unwrap = true; // the vertex colours are lost with the old UVs
    else if (source.meshHasTexturedMaterial(sourceMesh))
        unwrap = false;
    else if (!secondPass)
        return {}; // untextured without colours: only normal or AO baking wants it
    else
        unwrap = true;
    // A textured mesh without colours whose UVs were not kept, but which still has a usable UV set
    // 0, is baked only if forceBakeUnkept is set, and even then it is not unwrapped.
    bool bake = (forceBakeUnkept && !kept) || !noColours;
    // Baking needs UVs to write through, so a target without a usable set 0 overrides the choices
    // above and goes to both lists.
    if (!hasUvSetZero(targetMesh)) {
        unwrap = true;
        bake = true;
    }
    // An unwrap wish without baking is dropped. In the second pass an untextured, colourless mesh
    // with usable UVs and no forced baking arrives here with unwrap true and bake false, and joins
    // neither list.
    return {unwrap && bake, bake};
}

void appendAll(MeshList& to, const MeshList& from) { to.insert(to.end(), from.begin(), from.end()); }

bool hasMeshes(const AtlasGroup& group) { return !group.unwrapSet.meshIndices.empty() || !group.bakeMeshes.empty(); }

// Keeps the first occurrence of every index, in order.
void removeDuplicates(MeshList& list)
{
    // The lambda holds the set by reference, so copies of the predicate made by the algorithm
    // still share it. The list 4, 2, 4, 7, 2 becomes 4, 2, 7.
    std::set<std::uint64_t> seen;
    list.erase(std::remove_if(list.begin(), list.end(), [&](std::uint64_t i) { return !seen.insert(i).second; }),
               list.end());
}

// Unwrap lists lose the meshes without triangles; both lists lose repeated meshes.
void cleanUpGroups(const Asset& target, std::vector<AtlasGroup>& groups)
{
    // A mesh without triangles leaves the unwrap list but stays in the bake list. The loop covers
    // the whole vector, including groups that were there before this call.
    for (AtlasGroup& group : groups) {
        MeshList& unwrap = group.unwrapSet.meshIndices;
        unwrap.erase(std::remove_if(unwrap.begin(), unwrap.end(),
                                    [&](std::uint64_t i) {
                                        const Mesh* mesh = meshAt(target, i);
                                        return !mesh || !hasPositionIndices(*mesh);
                                    }),
                     unwrap.end());
        removeDuplicates(unwrap);
        removeDuplicates(group.bakeMeshes);
    }
}

AtlasGroup makeGroup(std::int32_t kind, std::string name = {})
{
    AtlasGroup group;
    group.kind = kind;
    group.name = std::move(name);
    return group;
}

// Used by the separateMaterials mode, where group membership replaces the separate wishes: a mesh
// classified for baking only is unwrapped here too.
void addToBothLists(AtlasGroup& group, std::uint64_t mesh)
{
    group.unwrapSet.meshIndices.push_back(mesh);
    group.bakeMeshes.push_back(mesh);
}

std::string activeMaterialName(const Asset& asset, std::int32_t material)
{
    // The sign is tested first because a negative index cast to size_t would become a huge value.
    // A material that can't be resolved gives an empty group name.
    if (material < 0 || static_cast<std::size_t>(material) >= asset.materialGroups.size() ||
        !asset.materialGroups[material])
        return {};
    const auto active = asset.materialGroups[material]->getActiveMaterial();
    return active ? active->getName() : std::string();
}

// Atlas modes single, separateAlpha, separateNormals and separateAlphaNormals: one standard
// group, one for alpha materials when they are separated, and one for normal and AO baking.
void prepareStandardGroups(const Asset& source, const Asset& target, std::int32_t atlasMode, bool bakeNormalsOrAo,
                           std::pair<bool, bool> flags, const std::vector<bool>& keptUvMask,
                           std::vector<AtlasGroup>& groups)
{
    // Mode 3 sets both flags; a mode outside 1 to 3 sets neither and gives one shared atlas.
    const bool separateAlpha = atlasMode == 1 || atlasMode == 3;
    const bool separateNormals = atlasMode == 2 || atlasMode == 3;
    AtlasGroup standard = makeGroup(kStandardKind);
    AtlasGroup alpha = makeGroup(kAlphaKind);
    // With null alpha lists the classification puts alpha meshes into the standard lists, and the
    // alpha group stays empty.
    classifyMeshesForAtlas(source, target, standard.unwrapSet.meshIndices,
                           separateAlpha ? &alpha.unwrapSet.meshIndices : nullptr, standard.bakeMeshes,
                           separateAlpha ? &alpha.bakeMeshes : nullptr, keptUvMask, flags, false);
    // Both flags describe the first pass alone and decide below whether second-pass meshes join a
    // group or move to the normals group.
    const bool standardFilled = hasMeshes(standard);
    const bool alphaFilled = hasMeshes(alpha);

    if (bakeNormalsOrAo) {
        AtlasGroup normals = makeGroup(kNormalsAndAoKind);
        if (separateNormals) {
            classifyMeshesForAtlas(source, target, normals.unwrapSet.meshIndices, nullptr, normals.bakeMeshes, nullptr,
                                   keptUvMask, flags, true);
        } else {
            // The second pass looks at the first-pass meshes again, so a joined group receives
            // many of them twice; cleanUpGroups removes the repeats at the end.
            MeshList unwrap, alphaUnwrap, bake, alphaBake;
            classifyMeshesForAtlas(source, target, unwrap, separateAlpha ? &alphaUnwrap : nullptr, bake,
                                   separateAlpha ? &alphaBake : nullptr, keptUvMask, flags, true);
            // The second-pass meshes join a group that bakes anyway; otherwise they get their
            // normal and AO atlas on an added UV set.
            auto place = [&](AtlasGroup& joined, bool joinedFilled, const MeshList& u, const MeshList& b) {
                AtlasGroup& into = joinedFilled ? joined : normals;
                // One unfilled group is enough to switch the normals group to an added UV set,
                // since meshes from either call of place land in the same group.
                if (!joinedFilled)
                    normals.unwrapSet.uvSetIndex = -1;
                appendAll(into.unwrapSet.meshIndices, u);
                appendAll(into.bakeMeshes, b);
            };
            place(standard, standardFilled, unwrap, bake);
            place(alpha, alphaFilled, alphaUnwrap, alphaBake);
        }
        // This test is stricter than hasMeshes: a normals group needs entries in both lists. When
        // it is added it comes before the standard and alpha groups.
        if (!normals.unwrapSet.meshIndices.empty() && !normals.bakeMeshes.empty())
            groups.push_back(std::move(normals));
    }
    if (hasMeshes(standard))
        groups.push_back(std::move(standard));
    if (hasMeshes(alpha))
        groups.push_back(std::move(alpha));
    cleanUpGroups(target, groups);
}

// Atlas mode separateMaterials: one group per textured material, per coloured material and
// for the multi-material meshes, then one normal and AO group per used material.
void prepareMaterialGroups(const Asset& source, const Asset& target, bool bakeNormalsOrAo, std::pair<bool, bool> flags,
                           const std::vector<bool>& keptUvMask, std::vector<AtlasGroup>& groups)
{
    // assigned collects the meshes that already have a colour group. The later steps consult it so
    // that they take only what is left over.
    std::set<std::uint64_t> unwrapSet, bakeSet, assigned;
    classifyMeshSets(source, target, unwrapSet, bakeSet, keptUvMask, flags, false);
    // The lambda reads the two sets by reference, so after the second classifyMeshSets call below
    // it answers for the second pass without being rebuilt.
    auto classified = [&](std::uint64_t i) { return unwrapSet.count(i) > 0 || bakeSet.count(i) > 0; };
    auto targetHasTriangles = [&](std::uint64_t i) {
        const Mesh* mesh = meshAt(target, i);
        return mesh && hasPositionIndices(*mesh);
    };

    std::vector<std::int32_t> textured;
    source.getTexturedMaterialIndices(textured);
    for (const std::int32_t m : textured) {
        AtlasGroup group = makeGroup(kStandardKind, activeMaterialName(source, m));
        MeshList meshes;
        source.getMeshesWithMaterial(m, meshes);
        // assigned is written but not read in this loop, so a mesh listed under two textured
        // materials joins both of their groups.
        for (const std::uint64_t i : meshes) {
            if (classified(i) && targetHasTriangles(i)) {
                addToBothLists(group, i);
                assigned.insert(i);
            }
        }
        if (hasMeshes(group))
            groups.push_back(std::move(group));
    }

    // The ordered map makes the coloured groups come out by ascending material index. Meshes
    // qualify through their source colours and single material, not through the classification
    // sets.
    std::map<std::int32_t, MeshList> colouredByMaterial;
    for (std::uint64_t i = 0; i < source.meshes.size(); ++i) {
        const Mesh* mesh = meshAt(source, i);
        if (mesh && !assigned.count(i) && mesh->hasSingleMaterial() && !mesh->colors.empty() && meshAt(target, i))
            colouredByMaterial[mesh->materialIndex].push_back(i);
    }
    for (const auto& [material, meshes] : colouredByMaterial) {
        AtlasGroup group = makeGroup(kStandardKind, activeMaterialName(source, material));
        for (const std::uint64_t i : meshes) {
            addToBothLists(group, i);
            assigned.insert(i);
        }
        groups.push_back(std::move(group));
    }

    // Multi-material meshes that lost their per-triangle materials or their UVs.
    MeshList multiMaterial;
    source.getMeshesWithMultipleMaterials(multiMaterial);
    AtlasGroup mixed = makeGroup(kStandardKind);
    for (const std::uint64_t i : multiMaterial) {
        if (assigned.count(i) || !targetHasTriangles(i))
            continue;
        if (!meshAt(source, i))
            continue;
        // Neither lookup can be null here: targetHasTriangles has checked the target mesh and the
        // test above the source mesh.
        const Mesh& from = *meshAt(source, i);
        const Mesh& to = *meshAt(target, i);
        const qvn::DoubleVector* sourceUvs = from.getUvSet(0);
        const qvn::DoubleVector* targetUvs = to.getUvSet(0);
        // The vectors hold single coordinates, so a size of 2 is one UV pair; anything shorter
        // counts as having no UVs.
        const bool lostUvs = sourceUvs && sourceUvs->size() >= 2 && (!targetUvs || targetUvs->size() < 2);
        if (!to.triangleMaterials.empty() || lostUvs) {
            addToBothLists(mixed, i);
            assigned.insert(i);
        }
    }
    if (hasMeshes(mixed))
        groups.push_back(std::move(mixed));

    if (!bakeNormalsOrAo)
        return;
    // Replaces the contents of both sets, so it must come after the colour groups above have been
    // built from the first pass.
    classifyMeshSets(source, target, unwrapSet, bakeSet, keptUvMask, flags, true);
    std::vector<std::int32_t> used;
    source.getUsedMaterialIndices(used);
    for (const std::int32_t m : used) {
        AtlasGroup group = makeGroup(kNormalsAndAoKind);
        MeshList meshes;
        source.getMeshesWithMaterial(m, meshes);
        // assigned stays unchanged here, so a leftover mesh with two used materials can appear in
        // two normal and AO groups.
        for (const std::uint64_t i : meshes)
            if (classified(i) && targetHasTriangles(i) && !assigned.count(i))
                addToBothLists(group, i);
        if (hasMeshes(group))
            groups.push_back(std::move(group));
    }
}

// --- Atlas sizes ------------------------------------------------------------------------

constexpr std::int32_t kLargestPixelsPerUnitSide = 8192;

// A side that rounds to a power of two as the mode says; with rectangular atlases allowed, a
// side between two powers of two may become a wide atlas (rectangular true).
std::pair<std::int32_t, std::int32_t> atlasSideToSize(std::uint64_t n, std::int32_t powerOfTwoMode,
                                                      bool allowRectangular, bool& rectangular)
{
    using qvnx::image::isPowerOfTwo;
    using qvnx::image::roundToPowerOfTwo;
    rectangular = false;
    auto side = [](std::uint64_t s) {
        return static_cast<std::int32_t>(std::min<std::uint64_t>(s, std::numeric_limits<std::int32_t>::max()));
    };
    // Exact powers of two return early; below this point n lies strictly between two of them and
    // the up and down sizes differ.
    if (isPowerOfTwo(n))
        return {side(n), side(n)};
    if (!allowRectangular) {
        const std::uint64_t r = roundToPowerOfTwo(n, powerOfTwoMode);
        return {side(r), side(r)};
    }
    const std::uint64_t up = roundToPowerOfTwo(n, 1);
    const std::uint64_t down = roundToPowerOfTwo(n, 2);
    // Compares pixel counts: a square of side n must fit the wide atlas. For n = 2500, 6,250,000
    // is below 4096 x 2048 = 8,388,608, so the result is 4096 x 2048; for n = 3000, 9,000,000
    // exceeds it and the result is 4096 x 4096.
    if (n * n > up * down)
        return {side(up), side(up)};
    rectangular = true;
    return {side(up), side(down)};
}

// Some mesh is baked both by a normal-and-AO group and by another group.
bool normalGroupsShareMeshes(const std::vector<AtlasGroup>& groups)
{
    std::map<std::uint64_t, std::size_t> firstGroup;
    std::set<std::uint64_t> sharedMeshes;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Removing repeats inside one group first keeps a mesh listed twice there from counting as
        // shared between groups.
        std::set<std::uint64_t> own(groups[g].bakeMeshes.begin(), groups[g].bakeMeshes.end());
        for (const std::uint64_t mesh : own)
            if (!firstGroup.emplace(mesh, g).second)
                sharedMeshes.insert(mesh);
    }
    for (const AtlasGroup& group : groups) {
        if (group.kind != kNormalsAndAoKind)
            continue;
        // The sharing partner may be of any kind, so two normal and AO groups with a common mesh
        // also give true.
        for (const std::uint64_t mesh : group.bakeMeshes)
            if (sharedMeshes.count(mesh))
                return true;
    }
    return false;
}

// A mesh without a scale entry gets 0 and so adds no world area to its group.
double meshScaleAt(const std::vector<double>& scales, std::uint64_t i) { return i < scales.size() ? scales[i] : 0.0; }

// World area of the group's baked meshes, over their UV area when pixels per unit are asked
// and the UV area is measurable.
double groupDensity(const Asset& target, const std::vector<double>& meshScales, double pixelsPerUnit, bool autoScaling,
                    AtlasGroup& group)
{
    double world = 0.0;
    double uvArea = 0.0;
    for (const std::uint64_t i : group.bakeMeshes) {
        const Mesh* mesh = meshAt(target, i);
        if (!mesh)
            continue;
        // The scale applies to lengths, so area grows with its square: a mesh of area 3 at scale 2
        // counts as 12.
        const double s = meshScaleAt(meshScales, i);
        world += mesh->computeArea() * s * s;
        if (pixelsPerUnit > 0.0) {
            // Writes to the group: a mesh without an entry is recorded with UV set 0. A negative
            // entry is read as set 0 but left as it is.
            const std::int32_t set = group.meshUvSets.try_emplace(static_cast<std::int32_t>(i), 0).first->second;
            uvArea += mesh->computeUvArea(static_cast<std::size_t>(std::max(set, 0)));
        }
    }
    // World area 2 over UV area 0.5 gives density 4. At 100 pixels per unit the caller gets 100 *
    // 100 * 4 = 40,000 pixels, a side of 200. The lower bound on the UV area avoids dividing by
    // almost nothing.
    return !autoScaling && uvArea > 0.0001 ? world / uvArea : world;
}

} // namespace

void classifyMeshesForAtlas(const Asset& source, const Asset& target, std::vector<std::uint64_t>& unwrapList,
                            std::vector<std::uint64_t>* alphaUnwrapList, std::vector<std::uint64_t>& bakeList,
                            std::vector<std::uint64_t>* alphaBakeList, const std::vector<bool>& keptUvMask,
                            std::pair<bool, bool> flags, bool secondPass)
{
    // Both alpha lists must be present; with only one of them, everything goes to the normal pair.
    const bool alphaLists = alphaUnwrapList && alphaBakeList;
    bool warned = false;
    for (std::uint64_t c = 0; c < target.meshes.size(); ++c) {
        const bool kept = bitSet(keptUvMask, c);
        if (!secondPass && kept)
            continue;
        const Mesh* sourceMesh = meshAt(source, c);
        const Mesh* targetMesh = meshAt(target, c);
        if (!sourceMesh || !targetMesh)
            continue;
        const MeshWish wish = classifyMesh(source, *sourceMesh, *targetMesh, kept, flags.second, secondPass, warned);
        const bool toAlpha = alphaLists && source.meshUsesAlphaMode(*sourceMesh);
        if (wish.unwrap)
            (toAlpha ? *alphaUnwrapList : unwrapList).push_back(c);
        if (wish.bake)
            (toAlpha ? *alphaBakeList : bakeList).push_back(c);
    }
}

void classifyMeshSets(const Asset& source, const Asset& target, std::set<std::uint64_t>& unwrapSet,
                      std::set<std::uint64_t>& bakeSet, const std::vector<bool>& keptUvMask,
                      std::pair<bool, bool> flags, bool secondPass)
{
    // Clearing first lets a caller reuse the same sets for the second pass without keeping
    // first-pass meshes.
    unwrapSet.clear();
    bakeSet.clear();
    MeshList unwrap, bake;
    classifyMeshesForAtlas(source, target, unwrap, nullptr, bake, nullptr, keptUvMask, flags, secondPass);
    unwrapSet.insert(unwrap.begin(), unwrap.end());
    bakeSet.insert(bake.begin(), bake.end());
}

void prepareAtlasGroups(const Asset& source, const Asset& target, std::int32_t atlasMode, bool bakeNormalMap,
                        bool bakeAmbientOcclusion, std::pair<bool, bool> flags, const std::vector<bool>& keptUvMask,
                        std::vector<AtlasGroup>& groups)
{
    const bool bakeNormalsOrAo = bakeNormalMap || bakeAmbientOcclusion;
    if (atlasMode == kSeparateMaterialsMode)
        prepareMaterialGroups(source, target, bakeNormalsOrAo, flags, keptUvMask, groups);
    else
        prepareStandardGroups(source, target, atlasMode, bakeNormalsOrAo, flags, keptUvMask, groups);
}

bool computeAtlasSize(const Asset& source, const Asset& target, const std::vector<double>& meshScales,
                      const CompactSettings& settings, std::int32_t powerOfTwoMode, double pixelsPerUnit,
                      const std::vector<std::int32_t>* slotBaseSizes, std::vector<AtlasGroup>& groups, bool quiet)
{
    // An explicit pixels-per-unit value switches auto scaling off. With neither in effect u is 0
    // for every group and no sizes are written.
    const bool autoScaling = settings.texMapAutoScaling && pixelsPerUnit == 0.0;
    const bool allowRectangular = settings.allowRectangularAtlases && powerOfTwoMode == 1;
    // When a mesh is shared, all normal and AO groups are left out of both loops below: they get
    // no size here and take no share of the total.
    const bool skipNormalGroups = normalGroupsShareMeshes(groups);
    auto skipped = [&](const AtlasGroup& group) { return skipNormalGroups && group.kind == kNormalsAndAoKind; };

    // All densities are needed before the first group is sized, since auto scaling divides each
    // one by the total.
    std::vector<double> densities(groups.size(), 0.0);
    double total = 0.0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (skipped(groups[g]))
            continue;
        densities[g] = groupDensity(target, meshScales, pixelsPerUnit, autoScaling, groups[g]);
        total += densities[g];
    }

    // The base sizes are resolved once, when a group is sized with auto scaling.
    qvn::SlotResolutions baseSizes{};
    // Starting as known outside auto scaling turns the resolver into a no-op there, because sides
    // then come from pixels per unit alone.
    bool baseSizesKnown = !autoScaling;
    auto resolveBaseSizes = [&] {
        if (baseSizesKnown)
            return;
        baseSizesKnown = true;
        // A caller's list that is too short leaves the remaining slots at 0, and extra entries are
        // ignored.
        if (slotBaseSizes)
            std::copy_n(slotBaseSizes->begin(), std::min(slotBaseSizes->size(), baseSizes.size()), baseSizes.begin());
        else
            qvn::resolveBakingResolutions(source, target, settings, baseSizes);
    };

    for (std::size_t g = 0; g < groups.size(); ++g) {
        AtlasGroup& group = groups[g];
        if (skipped(group))
            continue;
        double u = 0.0;
        if (autoScaling)
            u = total <= 0.000001 ? 0.0 : densities[g] / total;
        else
            u = pixelsPerUnit * pixelsPerUnit * densities[g];
        // Squaring a finite pixels-per-unit value can overflow for a large density: the side
        // is then beyond any limit rather than unknown.
        const bool overflowed =
            !autoScaling && std::isinf(u) && std::isfinite(pixelsPerUnit) && std::isfinite(densities[g]);
        if (!overflowed && (!std::isfinite(u) || u < 0.000001))
            continue;
        // u is an area factor and k the matching side factor. Densities 1 and 3 give shares 0.25
        // and 0.75, so with a base size of 4096 the sides are 2048 and 3547 before rounding to
        // powers of two.
        const double k = std::sqrt(u);
        resolveBaseSizes();
        std::size_t sized = 0;
        std::size_t rectangularCount = 0;
        for (std::int32_t s = 0; s < qvnmat::SlotEnd; ++s) {
            if (qvnmat::getMaxResolutionForType(static_cast<qvnmat::AttributeSlot>(s)) == 0)
                continue;
            std::uint64_t n = 0;
            if (autoScaling) {
                // The lower bound of 0 matters because converting a negative double to an unsigned
                // integer is undefined.
                n = static_cast<std::uint64_t>(std::max(0.0, baseSizes[static_cast<std::size_t>(s)] * k));
            } else if (k >= static_cast<double>(kLargestPixelsPerUnitSide + 1)) {
                // Compared before the conversion, which a side beyond 2^32 would overflow; the
                // warning quotes the side capped at the largest 32-bit value.
                constexpr double kUint32Limit = 4294967295.0;
                const std::uint64_t quoted = k >= kUint32Limit ? 4294967295u : static_cast<std::uint64_t>(k);
                if (!quiet)
                    warningStream(2) << "Pixel per unit for this asset would result in an exceedingly large atlas ("
                                     << quoted << "x" << quoted << "), limited resolution to 8192x8192." << std::endl;
                // The capped size bypasses the rounding and counts as sized but not as
                // rectangular.
                group.atlasSizes[s] = {kLargestPixelsPerUnitSide, kLargestPixelsPerUnitSide};
                ++sized;
                continue;
            } else {
                // k is below 8193 here, so 8192.9 becomes 8192 and needs no warning.
                n = static_cast<std::uint64_t>(k);
            }
            bool rectangular = false;
            group.atlasSizes[s] = atlasSideToSize(n, powerOfTwoMode, allowRectangular, rectangular);
            ++sized;
            rectangularCount += rectangular ? 1 : 0;
        }
        // The slots of a group share one UV layout and need one shape. With k = 0.6, bases 4096
        // and 3000 give sides 2457 and 1800, hence 4096 x 2048 and 2048 x 2048; the first is
        // widened to 4096 x 4096.
        if (rectangularCount > 0 && rectangularCount < sized) {
            for (auto& [slot, size] : group.atlasSizes)
                size.second = size.first;
        } else if (sized > 0 && rectangularCount == sized) {
            // Here every slot sized in this call is twice as wide as high, so the group can stay
            // rectangular.
            group.unwrapSet.scale = 2.0;
        }
    }
    // The result is true on every path, also when no group received a size.
    return true;
}

} // namespace qvnx::ops
