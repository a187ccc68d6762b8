#pragma once

// The chart-fitting loop the atlas packers share: the placement variants of every chart are
// built in parallel (one chart at a time per thread), then the charts are placed one after the other in their sorted order,
// the atlas growing until each one fits.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn {

// One record per chart from build(index, record), run in parallel; then place(record) for
// each record in order, calling grow() and trying again while it does not fit, and
// report(percent) after each placement, the placing taking the progress from 15 to 100.
template <class Record, class Build, class Place, class Grow, class Report>
std::vector<Record> fitCharts(std::size_t chartCount, Build&& build, Place&& place, Grow&& grow, Report&& report)
{
    std::vector<Record> records(chartCount);
    const std::int64_t recordCount = std::int64_t(records.size());
    // The charts come largest first: taken one by one, the large ones start at once and the
    // small ones fill the threads around them. A build may add tasks of its own, which the
    // threads that run out of charts take over.
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < recordCount; ++k)
        build(std::size_t(k), records[std::size_t(k)]);

    for (std::int64_t k = 0; k < recordCount; ++k) {
        while (!place(records[std::size_t(k)]))
            grow();
        report(double(k + 1) * 85.0 / double(recordCount) + 15.0);
    }
    return records;
}

} // namespace qvn
