/*
 * Basic measurements and index renumbering for charts. The area functions sum triangle areas, on
 * the surface or in the UV plane. The renumbering shared by the last two functions maps sparse
 * indices to 0, 1, 2 and so on in ascending order of value, either to set up a chart's UV indices
 * or to give a compact copy with a table leading back.
 */
#include "uv/ChartOps.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// Replaces every index by its rank among the distinct values of indices. The ranks come from
// a table over the range of values (smallest to largest), so the cost is linear in the buffer
// and in that range. used, when given, receives the value of each rank.
std::uint64_t renumberDensely(std::vector<std::uint32_t>& indices, std::vector<std::uint64_t>* used)
{
    if (indices.empty())
        return 0;
    const auto [low, high] = std::minmax_element(indices.begin(), indices.end());
    // Copied by value because low points into the buffer that the last loop overwrites.
    const std::uint32_t first = *low;
    // The values 7, 5, 9, 7 give a table of five entries for 5 to 9. Ranks are stored from 1, as 0
    // marks an unused value, and the result is 1, 0, 2, 1 with 5, 7, 9 in used.
    std::vector<std::uint32_t> rank(static_cast<std::size_t>(*high - first) + 1, 0);
    for (const std::uint32_t index : indices)
        rank[index - first] = 1;
    std::uint32_t count = 0;
    for (std::size_t k = 0; k < rank.size(); ++k) {
        if (rank[k] == 0)
            continue;
        if (used)
            used->push_back(first + k);
        rank[k] = ++count;
    }
    for (std::uint32_t& index : indices)
        index = rank[index - first] - 1;
    return count;
}

} // namespace

double computeChartSurfaceArea(const UIntVector& positionIndices, const DoubleVector& positions)
{
    double area = 0.0;
    const std::size_t triangleCount = positionIndices.size() / 3;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const double* a = positions.at(3 * static_cast<std::size_t>(positionIndices[3 * t]));
        const double* b = positions.at(3 * static_cast<std::size_t>(positionIndices[3 * t + 1]));
        const double* c = positions.at(3 * static_cast<std::size_t>(positionIndices[3 * t + 2]));
        const double ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        const double ac[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
        const double cross[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                                 ab[0] * ac[1] - ab[1] * ac[0]};
        area += 0.5 * std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    }
    return area;
}

// Appends one area per chart in list order; entries already in areas stay in front.
double computeChartAreas(const ChartList& charts, const DoubleVector& positions, DoubleVector& areas)
{
    double total = 0.0;
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        const double area = computeChartSurfaceArea(charts.at(i)->positionIndices, positions);
        areas.pushBack(area);
        total += area;
    }
    return total;
}

double computeChartsUvArea(const ChartList& charts)
{
    double total = 0.0;
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        const Chart& chart = *charts.at(i);
        const std::size_t triangleCount = chart.uvIndices.size() / 3;
        for (std::size_t t = 0; t < triangleCount; ++t) {
            const double* a = chart.uvs.at(2 * static_cast<std::size_t>(chart.uvIndices[3 * t]));
            const double* b = chart.uvs.at(2 * static_cast<std::size_t>(chart.uvIndices[3 * t + 1]));
            const double* c = chart.uvs.at(2 * static_cast<std::size_t>(chart.uvIndices[3 * t + 2]));
            // The absolute value makes mirrored triangles count as positive, and overlapping ones
            // count in full. The corners (0, 0), (1, 0), (0, 1) give 0.5 * |0 + 1 + 0| = 0.5.
            total += 0.5 * std::fabs((b[1] - c[1]) * a[0] + (c[1] - a[1]) * b[0] + (a[1] - b[1]) * c[0]);
        }
    }
    return total;
}

// Gives each distinct position index one UV point, so triangles that share a position share its UV
// too. Position indices 4, 9, 7 become UV indices 0, 2, 1 with room for 6 values.
void initChartUvIndices(Chart& chart)
{
    if (chart.positionIndices.empty())
        return;
    chart.uvIndices.assign(chart.positionIndices);
    const std::uint64_t count = renumberDensely(chart.uvIndices.vector(), nullptr);
    chart.uvs.resize(2 * count, 0.0);
}

// Afterwards used[output[i]] equals input[i]. An empty input returns 0 and leaves output and used
// as they were.
std::uint64_t compactIndices(const UIntVector& input, UIntVector& output, std::vector<std::uint64_t>& used)
{
    if (input.empty())
        return 0;
    output.assign(input);
    used.clear();
    return renumberDensely(output.vector(), &used);
}

} // namespace qvn
