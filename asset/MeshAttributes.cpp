/*
 * Edits the parallel buffers of a mesh (UV sets, materials, normals), measures its areas and UV
 * extents, and fills views of it. Values are stored flat and reached through index buffers with
 * three entries per triangle, so the triangle measures look up the corner index first. A material
 * is either one whole-mesh index or one entry per triangle; while the per-triangle list is empty,
 * the whole-mesh index applies. The surface area methods share one summing template, and the UV
 * extent and range tests share one walk that can stop early. The view methods hand out the mesh's
 * own buffers by pointer, without copying.
 */
#include "asset/Mesh.h"
#include "asset/MeshAttributeView.h"
#include "asset/MeshValidation.h"
#include "asset/Normals.h"
#include "core/Log.h"
#include "core/SettingsAccess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace qvnx {

namespace {

using Vec3 = std::array<double, 3>;

// Points are stored flat, three doubles each, so index 2 reads elements 6, 7 and 8. The cast
// widens the index before the multiplication, which could otherwise wrap in 32 bits.
Vec3 point(const qvn::DoubleVector& values, std::uint32_t index)
{
    const double* p = values.at(std::size_t(3) * index);
    return {p[0], p[1], p[2]};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

double length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// (P1 - P0) x (P2 - P0) of a triangle whose corners are already mapped.
Vec3 edgeCross(const Vec3& p0, const Vec3& p1, const Vec3& p2) { return cross(minus(p1, p0), minus(p2, p0)); }

// Half the absolute signed area of a UV triangle.
double uvTriangleArea(const qvn::DoubleVector& uvs, const qvn::UIntVector& indices, std::size_t triangle)
{
    const double* a = uvs.at(std::size_t(2) * indices[3 * triangle]);
    const double* b = uvs.at(std::size_t(2) * indices[3 * triangle + 1]);
    const double* c = uvs.at(std::size_t(2) * indices[3 * triangle + 2]);
    // Shoelace formula: for (0,0), (1,0), (0,1) only the middle term is non-zero, 1 * (1 - 0),
    // which gives 0.5. Taking the absolute value lets mirrored triangles count as positive area.
    return std::abs(a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1])) / 2.0;
}

void clearPositions(Mesh& mesh)
{
    if (mesh.positions)
        mesh.ownPositions().clear();
}

} // namespace

// --- UV sets ---------------------------------------------------------------------------

qvn::DoubleVector* Mesh::getUvSet(std::size_t i) { return i < uvSets.size() ? &uvSets[i] : nullptr; }

const qvn::DoubleVector* Mesh::getUvSet(std::size_t i) const { return i < uvSets.size() ? &uvSets[i] : nullptr; }

qvn::UIntVector* Mesh::getUvIndexSet(std::size_t i) { return i < uvIndexSets.size() ? &uvIndexSets[i] : nullptr; }

const qvn::UIntVector* Mesh::getUvIndexSet(std::size_t i) const
{
    return i < uvIndexSets.size() ? &uvIndexSets[i] : nullptr;
}

std::size_t Mesh::addUvSet()
{
    uvSets.emplace_back();
    uvIndexSets.emplace_back();
    return uvSets.size() - 1;
}

qvn::DoubleVector& Mesh::getOrAddUvSet(std::size_t i)
{
    // Asking for set 2 on a mesh without UVs creates sets 0, 1 and 2, all empty. The std::max
    // keeps a longer index list from being cut. Growth may move the elements, so do not hold
    // references from earlier calls across this one.
    if (i >= uvSets.size()) {
        uvSets.resize(i + 1);
        uvIndexSets.resize(std::max(uvIndexSets.size(), i + 1));
    }
    return uvSets[i];
}

qvn::UIntVector& Mesh::getOrAddUvIndexSet(std::size_t i)
{
    if (i >= uvIndexSets.size()) {
        uvIndexSets.resize(i + 1);
        uvSets.resize(std::max(uvSets.size(), i + 1));
    }
    return uvIndexSets[i];
}

void Mesh::removeUvSet(std::size_t i)
{
    // Unless both the values and the index buffer exist, neither is removed. Later sets move down
    // by one: after removing set 2, the old set 3 is set 2.
    if (i >= uvSets.size() || i >= uvIndexSets.size())
        return;
    uvSets.erase(uvSets.begin() + static_cast<std::ptrdiff_t>(i));
    uvIndexSets.erase(uvIndexSets.begin() + static_cast<std::ptrdiff_t>(i));
}

void Mesh::truncateUvSets(std::size_t n)
{
    // A count of 0 is ignored here; clearUvSetsAndTangents(), or clearAttributes() with a keep
    // count of 0, drops all the sets.
    if (n == 0 || n >= uvSets.size())
        return;
    uvSets.resize(n);
    if (uvIndexSets.size() > n)
        uvIndexSets.resize(n);
}

void Mesh::clearUvSetsAndTangents()
{
    uvSets.clear();
    uvIndexSets.clear();
    clearTangents();
}

// --- Materials -------------------------------------------------------------------------

void Mesh::setMaterial(std::int32_t material)
{
    // A filled per-triangle list takes precedence over materialIndex, so it must be emptied for
    // the new material to take effect.
    triangleMaterials.clear();
    materialIndex = material;
}

void Mesh::replaceMaterialIndex(std::int32_t a, std::int32_t b)
{
    // This comparison comes before the sign test, so a = -1 can give a material to a mesh that had
    // none.
    if (materialIndex == a)
        materialIndex = b;
    // The per-triangle entries are unsigned, and -1 cast to their type would become 4294967295, so
    // negative numbers must not reach the loop.
    if (a < 0 || b < 0)
        return;
    for (std::uint32_t& entry : triangleMaterials)
        if (entry == std::uint32_t(a))
            entry = std::uint32_t(b);
}

bool Mesh::hasSingleMaterial() const { return materialIndex != -1 && triangleMaterials.empty(); }

void Mesh::collectMaterialIndices(std::vector<std::int32_t>& out) const
{
    if (triangleMaterials.empty()) {
        if (materialIndex >= 0)
            out.push_back(materialIndex);
        return;
    }
    // Sorting is needed because std::unique removes only neighbouring duplicates: {5, 2, 5}
    // becomes {2, 5, 5}, then {2, 5}. It runs on a copy, since the mesh's list is in triangle
    // order.
    std::vector<std::uint32_t> distinct(triangleMaterials.begin(), triangleMaterials.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (std::uint32_t material : distinct)
        out.push_back(std::int32_t(material));
}

std::vector<std::int32_t> Mesh::getMaterialIndices() const
{
    std::vector<std::int32_t> out;
    collectMaterialIndices(out);
    return out;
}

std::size_t Mesh::countMaterialRuns() const
{
    // Runs are stretches of equal neighbours, not distinct materials: {1, 1, 2, 1} has three runs
    // but two materials. An empty list gives 1, as materialIndex then stands for the whole mesh.
    std::size_t runs = 1;
    for (std::size_t k = 1; k < triangleMaterials.size(); ++k)
        if (triangleMaterials[k] != triangleMaterials[k - 1])
            ++runs;
    return runs;
}

void Mesh::simplifyMaterialAssignment()
{
    if (triangleMaterials.empty())
        return;
    // A list such as {4, 4, 4} collapses to an empty one with materialIndex 4, the form
    // hasSingleMaterial() looks for. A single differing entry keeps the list.
    const std::uint32_t first = triangleMaterials[0];
    if (std::any_of(triangleMaterials.begin(), triangleMaterials.end(), [&](std::uint32_t m) { return m != first; }))
        return;
    triangleMaterials.clear();
    materialIndex = std::int32_t(first);
}

// --- Clearing --------------------------------------------------------------------------

void Mesh::clearAttributes(const std::set<std::int32_t>& kinds, std::int32_t keepUvSets)
{
    for (std::int32_t kind : kinds) {
        switch (kind) {
        case 0:
            clearPositions(*this);
            positionIndices.clear();
            triangleAreas.clear();
            colors.clear();
            quality.clear();
            break;
        case 1: colors.clear(); break;
        case 2: quality.clear(); break;
        case 3:
            clearNormalsAndTangents();
            faceNormals.clear();
            break;
        case 4: clearTangents(); break;
        case 13:
            triangleMaterials.clear();
            materialIndex = -1;
            break;
        default:
            // UV sets are dropped through the keep count instead.
            if (kind >= 5 && kind <= 12)
                infoStream(3) << "Ignoring clearing of UV set" << std::endl;
            break;
        }
    }
    // A negative count leaves the UV sets alone, 0 removes them all, and a count at or above the
    // present number changes nothing.
    if (keepUvSets >= 0 && std::size_t(keepUvSets) < uvSets.size()) {
        uvSets.resize(std::size_t(keepUvSets));
        if (uvIndexSets.size() > std::size_t(keepUvSets))
            uvIndexSets.resize(std::size_t(keepUvSets));
    }
}

void Mesh::clearGeometry()
{
    clearPositions(*this);
    positionIndices.clear();
    triangleAreas.clear();
    colors.clear();
    quality.clear();
    clearNormalsAndTangents();
    faceNormals.clear();
    uvSets.clear();
    uvIndexSets.clear();
}

void Mesh::clearNormalsAndTangents()
{
    // Tangents go along with the normals because a tangent frame is built around its normal and
    // would not fit a new one.
    normals.clear();
    normalIndices.clear();
    clearTangents();
}

void Mesh::clearTangents()
{
    tangents.clear();
    bitangents.clear();
    tangentIndices.clear();
}

// --- Normals ---------------------------------------------------------------------------

void Mesh::ensureNormals()
{
    if (!normals.empty())
        return;
    ISettingsAccess& settings = settingsAccess();
    computeMissingNormals(settings.normalsHardAngleDeg(), settings.normalsAngleWeighted());
    checkComputedNormals();
}

bool Mesh::computeMissingNormals(double hardAngleDegrees, bool angleWeighted)
{
    if (!normals.empty())
        return false;
    const int mode = angleWeighted ? qvn::kAngleWeighted : qvn::kAreaWeighted;
    // The computation takes the positions by reference, so a mesh without a position buffer passes
    // this empty one instead of dereferencing null.
    const qvn::DoubleVector noPositions;
    qvn::computeVertexNormalsByMode(positionIndices, positions ? *positions : noPositions, hardAngleDegrees,
                                    normalIndices, normals, mode);
    return true;
}

void Mesh::checkComputedNormals() const
{
    if (!settingsAccess().flagParameter(parameters::kFlagDataConsistencyChecks))
        return;
    // The unit-length check runs only if the indices passed, and its result replaces the first, so
    // at most one message is logged. The mesh stays unchanged whatever is found.
    qvn::Result check = qvn::checkIndexBounds(normalIndices, 3, normals.size(), "normal");
    if (check.ok())
        check = qvn::checkUnitVectors(normals, "normal");
    if (!check.ok())
        errorStream(1) << check.messageText() << std::endl;
}

void Mesh::computeFaceNormals()
{
    const std::size_t triangleCount = positionIndices.size() / 3;
    faceNormals.resize(3 * triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const Vec3 n = getTriangleNormal(t);
        std::copy(n.begin(), n.end(), faceNormals.at(3 * t));
    }
}

std::array<double, 3> Mesh::getTriangleNormal(std::size_t triangle) const
{
    // The position buffer and the triangle must exist. Corners (0,0,0), (2,0,0), (0,3,0) give the
    // cross product (0,0,6); divided by its length 6 it becomes (0,0,1). Swapping two corners
    // flips the sign.
    const Vec3 n = edgeCross(point(*positions, positionIndices[3 * triangle]),
                             point(*positions, positionIndices[3 * triangle + 1]),
                             point(*positions, positionIndices[3 * triangle + 2]));
    const double squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // The negated comparison catches NaN as well as zero, so a triangle with coincident or
    // collinear corners yields a zero vector instead of a division by zero.
    if (!(squared > 0.0))
        return {0.0, 0.0, 0.0};
    const double l = std::sqrt(squared);
    return {n[0] / l, n[1] / l, n[2] / l};
}

// --- Measures --------------------------------------------------------------------------

namespace {

// Whether triangle t counts for the material set. Without per-triangle materials every
// triangle has the whole-mesh material.
bool triangleInMaterials(const Mesh& mesh, std::size_t t, const std::set<std::int32_t>& materials)
{
    const std::int32_t material =
        mesh.triangleMaterials.empty() ? mesh.materialIndex : std::int32_t(mesh.triangleMaterials[t]);
    return materials.count(material) != 0;
}

// Sum of the triangle areas, corners mapped by the 3 x 3 matrix when one is given, over the
// triangles that pass the filter.
template <class Filter>
double sumAreas(const Mesh& mesh, const double* matrix, Filter keep)
{
    const std::size_t triangleCount = mesh.positionIndices.size() / 3;
    if (triangleCount == 0 || !mesh.positions)
        return 0.0;
    // The translation in entries 12 to 14 is left out because it cancels in the edge differences.
    // Under a uniform scale of 2, a triangle of area 0.5 counts as 2.
    auto corner = [&](std::size_t c) {
        const Vec3 p = point(*mesh.positions, mesh.positionIndices[c]);
        if (!matrix)
            return p;
        // Column-major: entry (row r, column k) is matrix[4k + r].
        return Vec3{matrix[0] * p[0] + matrix[4] * p[1] + matrix[8] * p[2],
                    matrix[1] * p[0] + matrix[5] * p[1] + matrix[9] * p[2],
                    matrix[2] * p[0] + matrix[6] * p[1] + matrix[10] * p[2]};
    };
    double sum = 0.0;
    for (std::size_t t = 0; t < triangleCount; ++t)
        if (keep(t))
            sum += length(edgeCross(corner(3 * t), corner(3 * t + 1), corner(3 * t + 2))) / 2.0;
    return sum;
}

// The comparison is exact, so a nearly identical matrix just takes the mapped path. Translation is
// not looked at: a matrix that only moves the mesh passes as identity, which leaves areas correct.
bool isIdentity3x3(std::span<const double, 16> m)
{
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            if (m[4 * column + row] != (row == column ? 1.0 : 0.0))
                return false;
    return true;
}

// The UV points of set i that a material visits, scaled, handed one by one to `visit`
// until it returns false. Material -1 visits every point in storage order, any other
// material the corners of its triangles; without per-triangle materials the whole-mesh
// material stands for every triangle. Returns false when a visit stopped the walk.
template <class Visit>
bool visitUvs(const Mesh& mesh, std::size_t i, const std::array<double, 2>& scale, std::int32_t material, Visit visit)
{
    const qvn::DoubleVector& uvs = mesh.uvSets[i];
    // A material other than the mesh's own visits nothing and still returns true, as no visit
    // stopped the walk. The matching one turns into -1, so points that no corner refers to are
    // visited too.
    if (mesh.triangleMaterials.empty() && material != -1) {
        if (material != mesh.materialIndex)
            return true;
        material = -1;
    }
    if (material == -1) {
        for (std::size_t p = 0; p + 1 < uvs.size(); p += 2)
            if (!visit(uvs[p] * scale[0], uvs[p + 1] * scale[1]))
                return false;
        return true;
    }
    if (i >= mesh.uvIndexSets.size())
        return true;
    const qvn::UIntVector& indices = mesh.uvIndexSets[i];
    // The shorter list sets the limit, so a triangle is visited only if it has both UV indices and
    // a material entry.
    const std::size_t triangleCount = std::min(indices.size() / 3, mesh.triangleMaterials.size());
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (mesh.triangleMaterials[t] != std::uint32_t(material))
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const double* uv = uvs.at(std::size_t(2) * indices[3 * t + k]);
            if (!visit(uv[0] * scale[0], uv[1] * scale[1]))
                return false;
        }
    }
    return true;
}

} // namespace

double Mesh::computeArea() const
{
    return sumAreas(*this, nullptr, [](std::size_t) { return true; });
}

double Mesh::computeArea(std::span<const double, 16> matrix) const
{
    if (isIdentity3x3(matrix))
        return computeArea();
    return sumAreas(*this, matrix.data(), [](std::size_t) { return true; });
}

double Mesh::computeAreaOfMaterials(const std::set<std::int32_t>& materials) const
{
    return sumAreas(*this, nullptr, [&](std::size_t t) { return triangleInMaterials(*this, t, materials); });
}

double Mesh::computeUvArea(std::size_t uvSet) const
{
    if (uvSet >= uvSets.size() || uvSet >= uvIndexSets.size())
        return 0.0;
    // Each triangle adds its full area, so overlapping UVs count repeatedly and the sum can exceed
    // 1 even inside the unit square.
    double sum = 0.0;
    for (std::size_t t = 0; t < uvIndexSets[uvSet].size() / 3; ++t)
        sum += uvTriangleArea(uvSets[uvSet], uvIndexSets[uvSet], t);
    return sum;
}

double Mesh::computeUvAreaOfMaterials(std::size_t uvSet, const std::set<std::int32_t>& materials) const
{
    if (uvSet >= uvSets.size() || uvSet >= uvIndexSets.size())
        return 0.0;
    double sum = 0.0;
    for (std::size_t t = 0; t < uvIndexSets[uvSet].size() / 3; ++t)
        if (triangleInMaterials(*this, t, materials))
            sum += uvTriangleArea(uvSets[uvSet], uvIndexSets[uvSet], t);
    return sum;
}

bool Mesh::uvExtentExceeds(double limit, std::int32_t uvSet, const std::array<double, 2>& scale,
                           std::int32_t material) const
{
    if (uvSet < 0 || std::size_t(uvSet) >= uvSets.size())
        return false;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starting from infinities lets the first point set both minimum and maximum, giving an extent
    // of 0.
    double minU = inf, maxU = -inf, minV = inf, maxV = -inf;
    const bool finished = visitUvs(*this, std::size_t(uvSet), scale, material, [&](double u, double v) {
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
        // The walk ends once either axis is too wide. With a limit of 1, u values of 0.2 and 1.4
        // span about 1.2 and stop it; a span equal to the limit does not.
        return !(maxU - minU > limit || maxV - minV > limit);
    });
    // Only an exceeded limit cuts the walk short, so an unfinished walk means true. A set without
    // points gives false.
    return !finished;
}

bool Mesh::uvsWithinRange(std::int32_t uvSet, const std::array<double, 2>& scale, std::int32_t material,
                          double margin) const
{
    if (uvSet < 0)
        return false;
    // Without per-triangle materials only the whole-mesh material (or -1, every point, also
    // on a mesh that has a material) has UVs to test.
    if (triangleMaterials.empty() && material != -1 && material != materialIndex)
        return false;
    if (std::size_t(uvSet) >= uvSets.size())
        return false;
    // Both bounds are inclusive: a margin of 0.5 accepts -0.5 to 1.5. The first point outside ends
    // the walk, NaN fails the comparisons and counts as outside, and a set without points passes.
    const double low = -margin, high = 1.0 + margin;
    return visitUvs(*this, std::size_t(uvSet), scale, material,
                    [&](double u, double v) { return u >= low && u <= high && v >= low && v <= high; });
}

// --- Attribute views -------------------------------------------------------------------

void Mesh::fillAttributeView(MeshAttributeView& view) const
{
    // Fields not assigned here, such as the UV entries, the colour entries from 2 on and the cage
    // values, keep what the view already held. The pointer to positionIndices is set even when
    // that buffer is empty.
    view.positionIndices = &positionIndices;
    view.positions = positions.get();
    view.normalIndices = normalIndices.empty() ? nullptr : &normalIndices;
    view.normals = normals.empty() ? nullptr : &normals;
    view.tangentIndices = tangentIndices.empty() ? nullptr : &tangentIndices;
    view.tangents = tangents.empty() ? nullptr : &tangents;
    view.bitangents = bitangents.empty() ? nullptr : &bitangents;
    // The bakers read the colours under two tags: as colours and as a value in the fourth
    // component.
    const bool hasColours = !colors.empty();
    // With colours the entries become {&colors, 4, 1} and {&colors, 4, 2}; without them {null, 1,
    // 1} and {null, 1, 2}, so the tags are set either way.
    for (std::int32_t k = 0; k < 2; ++k)
        view.colourSets[std::size_t(k)] = {hasColours ? &colors : nullptr, hasColours ? 4 : 1, k + 1};
    view.triangleMaterials = triangleMaterials.empty() ? nullptr : &triangleMaterials;
    view.materialIndex = materialIndex;
}

std::size_t Mesh::fillAttributeViewAllUvSets(MeshAttributeView& view) const
{
    fillAttributeView(view);
    // The view holds 8 sets and any further ones are left out. Entries from the returned count on
    // are not reset, so readers of a reused view must go by that count.
    const std::size_t count = std::min(uvSets.size(), view.uvSets.size());
    for (std::size_t k = 0; k < count; ++k)
        view.uvSets[k] = {getUvIndexSet(k), &uvSets[k]};
    return count;
}

void Mesh::fillAttributeViewOneUvSet(MeshAttributeView& view, std::size_t uvSet) const
{
    fillAttributeView(view);
    // The chosen set lands in entry 0 whatever its number in the mesh. A number out of range puts
    // two null pointers there.
    view.uvSets[0] = {getUvIndexSet(uvSet), getUvSet(uvSet)};
}

} // namespace qvnx
