/*
 * Decides whether the index and value buffers of a mesh fit together, and reports the outcome for
 * all meshes of an asset. Asset::validateMeshes calls Mesh::inspect for each mesh, which runs
 * Mesh::checkBuffers and adds warnings that leave the result alone. checkBuffers sends its element
 * checks through one FirstFailure object, which holds the first failure and turns later checks
 * into no-ops. Sizes and index ranges are checked in either mode, while the passes over the values
 * themselves can be switched off.
 */
#include "asset/MeshValidation.h"

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"

#include <cmath>
#include <ostream>
#include <string>

namespace qvn {

namespace {

// Largest distance of a vector's length from 1 that still counts as normalised.
constexpr double kUnitLengthTolerance = 0.00674;

std::string text(std::string_view name, std::string_view rest)
{
    std::string out(name);
    out += rest;
    return out;
}

} // namespace

Result checkIndexBounds(const UIntVector& indices, std::uint32_t stride, std::size_t valueCount, std::string_view name)
{
    const std::uint64_t count = valueCount;
    for (std::size_t p = 0; p < indices.size(); ++p) {
        // With stride 3 and 10 values, index 2 starts at 6 and has 4 values left, so it passes;
        // index 3 starts at 9 with only 1 left and fails as "9 / 10". Testing start against count
        // first keeps the unsigned subtraction from wrapping.
        const std::uint64_t start = std::uint64_t(stride) * indices[p];
        // The element's last value must lie inside the buffer too, so that a buffer whose
        // size is not a whole number of elements cannot be read past its end.
        if (start >= count || count - start < stride)
            return Result::failure(text(name, " index " + std::to_string(p) + " is out of bounds (" +
                                                  std::to_string(start) + " / " + std::to_string(count) + ")"));
    }
    return {};
}

Result checkUnitVectors(const DoubleVector& vectors, std::string_view name)
{
    // The loop below rounds the element count down, so without this test one or two trailing
    // values would go unchecked. An empty buffer passes.
    if (vectors.size() % 3 != 0)
        return Result::failure(text(name, " size is not divisible by 3"));
    for (std::size_t k = 0; k < vectors.size() / 3; ++k) {
        const double x = vectors[3 * k], y = vectors[3 * k + 1], z = vectors[3 * k + 2];
        // This has to come before the length test: a NaN length compares false against the
        // tolerance and would pass as normalised.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return Result::failure(text(name, " contains non-finite values at element " + std::to_string(k)));
        // A length of 1.006 passes and 1.007 fails. A zero vector is off by 1 and fails too.
        if (std::abs(std::sqrt(x * x + y * y + z * z) - 1.0) > kUnitLengthTolerance)
            return Result::failure(text(name, " contains non-normalized element " + std::to_string(k)));
    }
    return {};
}

Result checkFiniteValues(const DoubleVector& values, std::string_view name)
{
    for (std::size_t p = 0; p < values.size(); ++p)
        if (!std::isfinite(values[p]))
            return Result::failure(text(name, " contains non-finite value at position " + std::to_string(p)));
    return {};
}

} // namespace qvn

namespace qvnx {

namespace {

// Runs the checks in order and keeps the first failure.
class FirstFailure {
public:
    explicit FirstFailure(bool skipValueChecks) : valueChecks_(!skipValueChecks) {}

    bool failed() const { return !result_.ok(); }
    // Moves the result out, so callers return straight after it. When no check failed, this is the
    // default-constructed Result, which means success.
    qvn::Result take() { return std::move(result_); }

    void fail(std::string message)
    {
        if (!failed())
            result_ = qvn::Result::failure(std::move(message));
    }
    void indexBounds(const qvn::UIntVector& indices, std::uint32_t stride, std::size_t valueCount,
                     std::string_view name)
    {
        // The guard also protects the stored failure: without it, a later successful check would
        // overwrite it.
        if (!failed())
            result_ = qvn::checkIndexBounds(indices, stride, valueCount, name);
    }
    void unitVectors(const qvn::DoubleVector& vectors, std::string_view name)
    {
        if (valueChecks_ && !failed())
            result_ = qvn::checkUnitVectors(vectors, name);
    }
    void finiteValues(const qvn::DoubleVector& values, std::string_view name)
    {
        if (valueChecks_ && !failed())
            result_ = qvn::checkFiniteValues(values, name);
    }
    // A per-vertex buffer indexed through the position indices.
    void perVertex(const qvn::UIntVector& positionIndices, std::uint32_t stride, const qvn::DoubleVector& values,
                   std::string_view name)
    {
        // The range is tested even when value checks are off. For stride 4, position index 5
        // covers values 20 to 23, so the buffer needs at least 24.
        indexBounds(positionIndices, stride, values.size(), name);
        finiteValues(values, name);
    }

private:
    bool valueChecks_;
    qvn::Result result_;
};

std::string sizesDiffer(std::string_view what, std::size_t a, std::size_t b)
{
    return std::string(what) + std::to_string(a) + " vs " + std::to_string(b);
}

} // namespace

qvn::Result Mesh::validate(bool skipValueChecks) const { return inspect(skipValueChecks).result; }

MeshValidationReport Mesh::inspect(bool skipValueChecks) const
{
    MeshValidationReport report;
    report.result = checkBuffers(skipValueChecks);
    // checkBuffers looks at normals only when there are normal indices, so this case would
    // otherwise go unnoticed. The result stays a success.
    if (!normals.empty() && normalIndices.empty())
        report.warnings.push_back("normals have no normal indices and were not checked");
    return report;
}

// Works group by group and returns at the first group that fails. The size mismatches return
// directly, past whatever check holds, so each group must have returned its own failure before the
// next one starts.
qvn::Result Mesh::checkBuffers(bool skipValueChecks) const
{
    FirstFailure check(skipValueChecks);
    const std::size_t cornerCount = positionIndices.size();

    // A mesh without a positions buffer has no vertex for an index to name.
    check.indexBounds(positionIndices, 3, positions ? positions->size() : 0, "positions");
    if (positions)
        check.finiteValues(*positions, "positions");
    if (check.failed())
        return check.take();

    // One entry per triangle, three corners each: 12 position indices need 4 entries. An empty
    // list means the mesh has no per-triangle materials.
    if (!triangleMaterials.empty() && cornerCount / 3 != triangleMaterials.size())
        return qvn::Result::failure("Invalid number of per triangle material indices");

    if (!normalIndices.empty()) {
        // Normal indices run parallel to the position indices, one per corner, whatever the number
        // of normals they share.
        if (normalIndices.size() != cornerCount)
            return qvn::Result::failure("Invalid indices size: normals");
        check.indexBounds(normalIndices, 3, normals.size(), "normals");
        check.unitVectors(normals, "normals");
        if (check.failed())
            return check.take();
    }

    // Value and index sets are paired by number. The loop reads uvIndexSets[i] for each entry of
    // uvSets, so unequal counts could read past the end.
    if (uvSets.size() != uvIndexSets.size())
        return qvn::Result::failure("UV set vertex and index data is faulty.");
    for (std::size_t i = 0; i < uvSets.size(); ++i) {
        if (uvIndexSets[i].size() != cornerCount)
            return qvn::Result::failure("Invalid indices size: uvs");
        const std::string name = "texcoords" + std::to_string(i);
        check.indexBounds(uvIndexSets[i], 2, uvSets[i].size(), name);
        check.finiteValues(uvSets[i], name);
        if (check.failed())
            return check.take();
    }

    if (!tangentIndices.empty()) {
        if (tangentIndices.size() != cornerCount)
            return qvn::Result::failure("Invalid indices size: tangents");
        // Both buffers are addressed through tangentIndices, so they must hold the same number of
        // values.
        if (tangents.size() != bitangents.size())
            return qvn::Result::failure(
                sizesDiffer("tangents and bitangents have different sizes: ", tangents.size(), bitangents.size()));
        check.indexBounds(tangentIndices, 3, tangents.size(), "tangents");
        check.unitVectors(tangents, "tangents");
        check.indexBounds(tangentIndices, 3, bitangents.size(), "bitangents");
        check.unitVectors(bitangents, "bitangents");
        if (check.failed())
            return check.take();
    }

    // Colors have no index list of their own: the position indices address them, four values per
    // vertex.
    if (!colors.empty())
        check.perVertex(positionIndices, 4, colors, "colors");
    if (check.failed())
        return check.take();

    if (weights.size() != joints.size())
        return qvn::Result::failure(
            sizesDiffer("anim joints and weights have different sizes: ", joints.size(), weights.size()));
    if (!weights.empty())
        check.perVertex(positionIndices, 4, weights, "anim weights");
    if (check.failed())
        return check.take();

    // Targets without any weights are accepted; once weights are present there must be one per
    // target.
    if (!morphWeights.empty() && morphTargets.size() != morphWeights.size())
        return qvn::Result::failure(sizesDiffer(
            "morph targets and their weights have different sizes: ", morphTargets.size(), morphWeights.size()));
    // A target may leave out any of its three delta buffers. Those present must cover each vertex
    // in use and be finite, but need not have unit length.
    for (const MorphTarget& target : morphTargets) {
        if (!target.positionDeltas.empty())
            check.perVertex(positionIndices, 3, target.positionDeltas, "morph target positions");
        if (!target.normalDeltas.empty())
            check.perVertex(positionIndices, 3, target.normalDeltas, "morph target normals");
        if (!target.tangentDeltas.empty())
            check.perVertex(positionIndices, 3, target.tangentDeltas, "morph target tangents");
    }
    return check.take();
}

namespace {

// "Mesh #<i>", then " ('<name>')" for a named mesh, then ": " and the text.
void reportMeshLine(std::ostream& out, std::size_t index, const std::string& name, const std::string& text)
{
    out << "Mesh #" << index;
    if (!name.empty())
        out << " ('" << name << "')";
    out << ": " << text << std::endl;
}

} // namespace

// Goes on after a bad mesh, so one call reports the first failure of each. Null entries are
// skipped but still counted, which keeps the printed number equal to the position in meshes.
bool Asset::validateMeshes(bool skipValueChecks, bool silent) const
{
    bool valid = true;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const std::shared_ptr<Mesh>& mesh = meshes[i];
        if (!mesh)
            continue;
        const MeshValidationReport report = mesh->inspect(skipValueChecks);
        if (!report.result.ok())
            valid = false;
        // The verdict is already recorded above, so silence affects only the output.
        if (silent)
            continue;
        if (!report.result.ok())
            reportMeshLine(errorStream(1), i, mesh->name, report.result.messageText());
        for (const std::string& warning : report.warnings)
            reportMeshLine(warningStream(2), i, mesh->name, warning);
    }
    return valid;
}

} // namespace qvnx
