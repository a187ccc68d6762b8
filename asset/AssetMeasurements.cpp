/*
 * Answers measuring and selection questions about an asset: surface area, instance scale, texture
 * coverage, UV extent and range, material use, bounds and UV angle distortion. Questions in world
 * space walk the node tree from the root with an identity parent matrix, so a mesh counts once for
 * each node that places it. Questions about textures go from a mesh's material indices to the
 * active slot material of each group and on to its texture instances. Empty mesh slots and indices
 * outside the lists are skipped or give a neutral answer.
 */
#include "asset/Asset.h"
#include "asset/Measurements.h"
#include "asset/Transform.h"

#include "material/SlotMaterial.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace qvnx {

namespace {

// Below this many instances of one mesh the area loop stays on the calling thread.
constexpr std::size_t kParallelInstances = 64;

// An index past the end and an empty slot both give null, so callers need one check. The pointer
// is borrowed from the list and must not outlive it.
const Mesh* meshAt(const std::vector<std::shared_ptr<Mesh>>& meshes, std::uint64_t index)
{
    return index < meshes.size() ? meshes[index].get() : nullptr;
}

// The active slot material of group index, or empty (an index outside the list included).
std::shared_ptr<qvnmat::SlotMaterial> activeMaterialAt(const Asset& asset, std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
        return nullptr;
    return qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(index)]);
}

// Calls visit(texture instance) for every slot texture instance of the material whose
// effective UV set is uvSet (named textures are not included).
template <class Visit>
void forEachTextureOnSet(const qvnmat::SlotMaterial& material, std::size_t uvSet, Visit visit)
{
    // An instance placed in two slots is visited twice, so visitors must tolerate repeats.
    for (const auto& [slot, instance] : material.textures)
        if (instance && instance->getEffectiveTexCoord() == static_cast<std::int32_t>(uvSet))
            visit(*instance);
}

// The largest absolute diagonal entry of the scaling factor of the world matrix's
// scaling-rotation split; a NaN entry does not count.
double instanceScale(const Eigen::Matrix4d& world)
{
    // Taking the rotation out first matters: a uniform scale of 2 turned a quarter about z leaves
    // zeros in the x and y diagonal of the matrix itself, while the scaling factor still reads 2.
    const Eigen::Vector3d scale = scalingRotationScale(world.topLeftCorner<3, 3>());
    // Entries of -3 and 2 give 3; when all entries are NaN the result stays 0.
    double largest = 0.0;
    for (int k = 0; k < 3; ++k)
        if (std::abs(scale[k]) > largest)
            largest = std::abs(scale[k]);
    return largest;
}

// The recorded value with the largest absolute value, the first of equal ones in id order;
// 0 when nothing was recorded.
double largestRecordedScale(const std::map<std::int32_t, double>& scales)
{
    double largest = 0.0;
    for (const auto& [id, scale] : scales)
        if (std::abs(scale) > std::abs(largest))
            largest = scale;
    return largest;
}

} // namespace

// Adds up the area of every collected instance under its own world matrix, so a mesh placed three
// times is measured three times and one placed nowhere adds nothing.
double Asset::computeArea3D() const
{
    double total = 0.0;
    std::vector<Eigen::Matrix4d> worlds;
    std::vector<double> areas;
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        const Mesh* mesh = meshes[m].get();
        if (!mesh)
            continue;
        // Both buffers are reused from mesh to mesh; this one is emptied so that the walk starts
        // without the previous mesh's matrices.
        worlds.clear();
        rootNode.collectMeshWorldMatrices(static_cast<std::int32_t>(m), Eigen::Matrix4d::Identity(), worlds);
        const std::size_t instances = worlds.size();
        areas.assign(instances, 0.0);
        // The counter is signed because some OpenMP implementations accept only signed loop
        // variables. The parallel test is strict: exactly 64 instances still run on the calling
        // thread, 65 are spread.
        const auto count = static_cast<std::int64_t>(instances);
        // Each iteration writes its own slot; the sum is taken afterwards in instance order,
        // so the total does not depend on the thread count.
#pragma omp parallel for schedule(static) if (instances > kParallelInstances)
        for (std::int64_t i = 0; i < count; ++i)
            areas[std::size_t(i)] = mesh->computeArea(std::span<const double, 16>(worlds[std::size_t(i)].data(), 16));
        // A non-finite area is dropped on its own, so one broken matrix cannot turn the whole
        // total into NaN.
        for (const double area : areas)
            if (std::isfinite(area))
                total += area;
    }
    return total;
}

// parentWorld is the transform above start, not start's own. Entries already in out are kept, and
// the first node visited with a given id wins.
void Asset::collectInstanceScalesOfMesh(const Node& start, std::int32_t meshIndex, const Eigen::Matrix4d& parentWorld,
                                        std::map<std::int32_t, double>& out) const
{
    auto record = [&](const Node& node, const Eigen::Matrix4d& world) {
        // emplace would ignore a repeated id anyway; testing first saves splitting the matrix.
        if (node.mesh == meshIndex && out.count(node.id) == 0)
            out.emplace(node.id, instanceScale(world));
    };
    forEachNodeWorld(start, parentWorld, record);
}

// Gives 0 when no node under start places the mesh.
double Asset::getMaxInstanceScale(const Node& start, std::int32_t meshIndex, const Eigen::Matrix4d& parentWorld) const
{
    std::map<std::int32_t, double> scales;
    collectInstanceScalesOfMesh(start, meshIndex, parentWorld, scales);
    return largestRecordedScale(scales);
}

// out gets one entry per mesh slot, empty slots included, with 0 for a mesh that no node places.
void Asset::getMeshInstanceScales(std::vector<double>& out) const
{
    // One walk for all meshes; per mesh the same first-id-wins map as getMaxInstanceScale.
    std::vector<std::map<std::int32_t, double>> scales(meshes.size());
    auto record = [&](const Node& node, const Eigen::Matrix4d& world) {
        if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= scales.size())
            return;
        auto& perNode = scales[static_cast<std::size_t>(node.mesh)];
        if (perNode.count(node.id) == 0)
            perNode.emplace(node.id, instanceScale(world));
    };
    forEachNodeWorld(rootNode, Eigen::Matrix4d::Identity(), record);
    out.assign(meshes.size(), 0.0);
    for (std::size_t m = 0; m < meshes.size(); ++m)
        out[m] = largestRecordedScale(scales[m]);
}

// Adds to coverage instead of replacing it, so several meshes can be gathered into one map. Areas
// are measured without any node transform; scale brings them to instance size.
void Asset::accumulateTextureCoverage(std::uint64_t meshIndex, double scale, bool perUvArea,
                                      TextureCoverageMap& coverage) const
{
    const Mesh* mesh = meshAt(meshes, meshIndex);
    if (!mesh)
        return;
    const std::vector<std::int32_t> used = mesh->getMaterialIndices();

    // Per texture instance (by identity) the materials that use it.
    std::map<std::shared_ptr<qvnmat::TextureInstance>, std::set<std::int32_t>> users;
    // The set drops repeated indices, so each material is looked up once.
    for (const std::int32_t index : std::set<std::int32_t>(used.begin(), used.end())) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = activeMaterialAt(*this, index);
        if (!material)
            continue;
        for (const auto& [slot, instance] : material->textures)
            if (instance)
                users[instance].insert(index);
    }
    // Leaves before the area passes over the triangles, whose results nobody would use.
    if (users.empty())
        return;

    // With at most one entry in triangleMaterials the areas are the same for every texture, so
    // they are computed once up front; otherwise each texture is charged only for the triangles of
    // the materials using it.
    const bool wholeMesh = mesh->triangleMaterials.size() <= 1;
    const double wholeArea = wholeMesh ? mesh->computeArea() : 0.0;
    const double wholeUvArea = wholeMesh && perUvArea ? mesh->computeUvArea(0) : 0.0;
    for (const auto& [instance, materials] : users) {
        const double area = wholeMesh ? wholeArea : mesh->computeAreaOfMaterials(materials);
        double covered = area;
        if (perUvArea) {
            double uvArea = wholeMesh ? wholeUvArea : mesh->computeUvAreaOfMaterials(0, materials);
            // The texture transform stretches both UV axes: a scale of 2 by 3 turns a UV area of
            // 0.5 into 3.
            if (instance->hasTransform())
                uvArea *= instance->transform.scale[0] * instance->transform.scale[1];
            covered = area * (1.0 / uvArea); // a UV area of 0 gives an unbounded coverage
        }
        // Areas grow with the square of the scale: an area of 3 at scale 2 adds 12.
        coverage[instance] += scale * scale * covered;
    }
}

// True as soon as one UV set passes the limit. A set that textures sample is tested under each
// texture's scale; a set that none samples is tested unscaled.
bool Asset::uvExtentExceeds(std::uint64_t meshIndex, double limit) const
{
    const Mesh* mesh = meshAt(meshes, meshIndex);
    if (!mesh)
        return false;
    const std::vector<std::int32_t> used = mesh->getMaterialIndices();
    for (std::size_t k = 0; k < mesh->getNumUvSets(); ++k) {
        const auto uvSet = static_cast<std::int32_t>(k);
        bool textured = false;
        bool exceeds = false;
        for (const std::int32_t index : used) {
            const std::shared_ptr<qvnmat::SlotMaterial> material = activeMaterialAt(*this, index);
            if (!material)
                continue;
            // Restricted to the material's own triangles only when the mesh has several.
            const std::int32_t restriction = used.size() >= 2 ? index : -1;
            forEachTextureOnSet(*material, k, [&](const qvnmat::TextureInstance& instance) {
                // Set before the scale test, so a texture with a zero scale still marks the set as
                // sampled and keeps the unscaled test below from running.
                textured = true;
                const double su = std::abs(instance.transform.scale[0]);
                const double sv = std::abs(instance.transform.scale[1]);
                // The visitor cannot end the loop, so after the first hit the remaining textures
                // skip the costly test.
                if (!exceeds && su > 0.0 && sv > 0.0)
                    exceeds = mesh->uvExtentExceeds(limit, uvSet, {su, sv}, restriction);
            });
            if (exceeds)
                return true;
        }
        if (!textured && mesh->uvExtentExceeds(limit, uvSet, {1.0, 1.0}, -1))
            return true;
    }
    return false;
}

// Every UV set has to pass, and each texture is tested only on the triangles of its own material.
bool Asset::uvsWithinUnitRange(std::uint64_t meshIndex, const std::vector<std::int32_t>& materials,
                               double tolerance) const
{
    const Mesh* mesh = meshAt(meshes, meshIndex);
    if (!mesh)
        return false;
    // Turns true only once a set has passed, so a mesh without UV sets gives false.
    bool result = false;
    for (std::size_t k = 0; k < mesh->getNumUvSets(); ++k) {
        const auto uvSet = static_cast<std::int32_t>(k);
        bool textured = false;
        bool outside = false;
        for (const std::int32_t index : materials) {
            const std::shared_ptr<qvnmat::SlotMaterial> material = activeMaterialAt(*this, index);
            if (!material)
                continue;
            forEachTextureOnSet(*material, k, [&](const qvnmat::TextureInstance& instance) {
                if (outside)
                    return;
                const double su = instance.transform.scale[0];
                const double sv = instance.transform.scale[1];
                // A zero scale fails the whole check here, whereas uvExtentExceeds passes over
                // such a texture.
                if (su == 0.0 || sv == 0.0 ||
                    !mesh->uvsWithinRange(uvSet, {std::abs(su), std::abs(sv)}, index, tolerance)) {
                    outside = true;
                    return;
                }
                textured = true;
            });
            if (outside)
                return false;
        }
        // Sets no texture samples are tested without the tolerance.
        if (!textured && !mesh->uvsWithinRange(uvSet, {1.0, 1.0}, -1, 0.0))
            return false;
        result = true;
    }
    return result;
}

bool Asset::uvsWithinUnitRange(std::uint64_t meshIndex, double tolerance) const
{
    const Mesh* mesh = meshAt(meshes, meshIndex);
    return mesh && uvsWithinUnitRange(meshIndex, mesh->getMaterialIndices(), tolerance);
}

// bits is always resized to the mesh count. In keep-all mode the result is true even when no bit
// is set; in tiled mode it tells whether any bit is set.
bool Asset::selectMeshesKeepingUvs(const UvKeepOptions& options, std::vector<bool>& bits, bool allowKeepAll) const
{
    bits.assign(meshes.size(), false);
    if (allowKeepAll && options.keepMaterialsUVs) {
        for (std::size_t m = 0; m < meshes.size(); ++m)
            bits[m] = meshes[m] && meshes[m]->getNumUvSets() > 0;
        return true;
    }
    if (!options.keepTiledUVs)
        return false;
    bool any = false;
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        // The null test must come first, and the UV scan runs only for meshes with a textured
        // material.
        bits[m] = meshes[m] && meshHasTexturedMaterial(*meshes[m]) && uvExtentExceeds(m, options.tilingThreshold);
        any = any || bits[m];
    }
    return any;
}

// Adds to out without clearing it. A mesh counts even if only some of its triangles use the
// material.
void Asset::getMeshesUsingMaterial(std::int32_t material, std::set<std::uint64_t>& out) const
{
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        if (!meshes[m])
            continue;
        const std::vector<std::int32_t> used = meshes[m]->getMaterialIndices();
        if (std::find(used.begin(), used.end(), material) != used.end())
            out.insert(m);
    }
}

void Asset::getMeshesWithMultipleMaterials(std::vector<std::uint64_t>& out) const
{
    for (std::size_t m = 0; m < meshes.size(); ++m)
        if (meshes[m] && !meshes[m]->hasSingleMaterial())
            out.push_back(m);
}

// Narrower than getMeshesUsingMaterial: a mesh using materials 2 and 5 is found there for 2, but
// not here.
void Asset::getMeshesWithMaterial(std::int32_t material, std::vector<std::uint64_t>& out) const
{
    for (std::size_t m = 0; m < meshes.size(); ++m)
        if (meshes[m] && meshes[m]->hasSingleMaterial() && meshes[m]->materialIndex == material)
            out.push_back(m);
}

// The flags are joined over all meshes, so they need not hold together on any one mesh.
AttributeSummary Asset::getAttributeSummary() const
{
    AttributeSummary summary;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (!mesh)
            continue;
        summary.hasNormals = summary.hasNormals || !mesh->normals.empty();
        summary.hasColors = summary.hasColors || !mesh->colors.empty();
        summary.hasQuality = summary.hasQuality || !mesh->quality.empty();
        summary.hasTangents = summary.hasTangents || !mesh->tangents.empty();
        summary.maxUvSets = std::max<std::uint64_t>(summary.maxUvSets, mesh->getNumUvSets());
    }
    return summary;
}

// Grows the given box and never resets it. Each vertex is transformed on its own, which keeps the
// bounds tight under rotation.
void Asset::computeBoundingBox(BoundingBox& box) const
{
    forEachNodeWorld(rootNode, Eigen::Matrix4d::Identity(), [&](const Node& node, const Eigen::Matrix4d& world) {
        // Mesh indices come from files: one that names no mesh adds nothing.
        if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= meshes.size())
            return;
        const Mesh* mesh = meshes[static_cast<std::size_t>(node.mesh)].get();
        // A mesh without position indices adds nothing, but in an indexed mesh even vertices that
        // no triangle uses count.
        if (mesh == nullptr || !mesh->positions || mesh->positionIndices.empty())
            return;
        const qvn::DoubleVector& p = *mesh->positions;
        // An incomplete last triple is ignored: 7 values give two vertices.
        for (std::size_t v = 0; v + 2 < p.size(); v += 3) {
            const Eigen::Vector4d q = world * Eigen::Vector4d(p[v], p[v + 1], p[v + 2], 1.0);
            box.expand(q.x(), q.y(), q.z());
        }
    });
}

// On failure average and maximum are left untouched.
qvn::Result Asset::computeUvAngleDistortion(double& average, double& maximum) const
{
    if (meshes.empty())
        return qvn::Result::failure("Missing mesh data.");
    double averageSum = 0.0;
    double largest = 0.0;
    std::size_t countedMeshes = 0;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (!mesh)
            continue;
        double meshAverageSum = 0.0;
        double meshMaximum = 0.0;
        std::size_t goodSets = 0;
        for (std::size_t i = 0; i < mesh->uvSets.size(); ++i) {
            const qvn::UIntVector* uvIndices = mesh->getUvIndexSet(i);
            if (uvIndices == nullptr)
                continue;
            double setAverage = 0.0, setMaximum = 0.0;
            // The qualified name is needed: inside this member the plain name would find the
            // member itself, not the free function.
            if (!qvnx::computeUvAngleDistortion(*mesh, mesh->positionIndices, *uvIndices, mesh->uvSets[i], setAverage,
                                                setMaximum)
                     .ok())
                continue;
            meshAverageSum += setAverage;
            meshMaximum = std::max(meshMaximum, setMaximum);
            ++goodSets;
        }
        // Keeps a mesh without a measurable set out of the mean and avoids dividing by zero.
        if (goodSets == 0)
            continue;
        averageSum += meshAverageSum / double(goodSets);
        largest = std::max(largest, meshMaximum);
        ++countedMeshes;
    }
    if (countedMeshes == 0)
        return qvn::Result::failure(kNoDistortionGeometry);
    // Each mesh weighs the same however many sets it has: set averages 2 and 4 on one mesh and 9
    // on another give 6, not 5.
    average = averageSum / double(countedMeshes);
    maximum = largest;
    return {};
}

} // namespace qvnx
