/*
 * Turns a decimation request into a whole-number target. Vertices and faces are first totalled
 * over the meshes, then kind selects which total applies and whether value is an absolute count or
 * a percentage of it. The count is returned, while targetType and total go out by reference.
 */
#include "asset/Asset.h"

#include "core/Log.h"

#include <cmath>
#include <limits>

namespace qvnx {

namespace {

// Truncates toward zero; negative and NaN counts become 0 and counts beyond the range the
// largest count, where a plain conversion would be undefined.
std::uint64_t truncateCount(double value)
{
    if (!(value > 0.0))
        return 0;
    // The constant is 2^64, which a double holds exactly; 2^64 - 1 would round up to it, so
    // equality must be caught too.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

} // namespace

std::uint64_t Asset::decimationLimit(std::int32_t kind, double value, std::int32_t& targetType, bool upperLimit,
                                     std::uint64_t& total) const
{
    std::uint64_t faces = 0;
    std::uint64_t vertices = 0;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (!mesh)
            continue;
        faces += mesh->positionIndices.size() / 3;
        if (mesh->positions)
            vertices += mesh->positions->size() / 3;
    }

    std::ostream& log = infoStream(3);
    // upperLimit changes only this wording, not the count.
    log << (upperLimit ? "Executing decimation with edge collapses, using an upper limit of "
                       : "Executing decimation with edge collapses, using a target number of ");
    std::uint64_t count = 0;
    switch (kind) {
    case 1:
        targetType = 0;
        total = vertices;
        count = truncateCount(value);
        log << count << " vertices.\n";
        break;
    // The percentage result is cut, not rounded: 25 with 1001 vertices gives 250.25, so the count
    // is 250.
    case 3:
        targetType = 0;
        total = vertices;
        count = truncateCount(value / 100.0 * static_cast<double>(vertices));
        log << value << "% of vertices.\n";
        break;
    case 4:
        targetType = 1;
        total = faces;
        count = truncateCount(value / 100.0 * static_cast<double>(faces));
        log << value << "% of faces.\n";
        break;
    // Kinds other than 1, 3 and 4 are taken as an absolute face count.
    default:
        targetType = 1;
        total = faces;
        count = truncateCount(value);
        log << count << " faces.\n";
        break;
    }
    return count;
}

} // namespace qvnx
