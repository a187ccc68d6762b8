#pragma once

#include "simplify/Decimator.h"

#include <functional>

namespace qvn {

// One decimator instance. It decimates the arrays in place down to every entry of `targets`
// in turn, writes an intermediate result at an entry that names a file, writes
// `params.resultCount` and fills `params.collapseHistory` when it is set. The arrays come as
// runDecimator passes them: the attributes the instance carries are given, the offsets of
// attributes it does not carry are null, and weights and triangle ids may be null;
// `progress` may be null.
using DecimatorInstance = Result(const DecimatorArrays& arrays, SimplificationParams& params,
                                 const DecimationTargetList& targets, SimplificationProgressUpdate* progress,
                                 Metrics& metrics);

// The four decimator instances: without attributes, with UVs, with normals, with both.
DecimatorInstance decimateNoAttributes;
DecimatorInstance decimateWithUvs;
DecimatorInstance decimateWithNormals;
DecimatorInstance decimateWithUvsAndNormals;

// The four instances runDecimator dispatches to. Every entry starts as the instance itself;
// tests replace entries to watch the dispatch and put the previous table back afterwards.
struct DecimatorInstances {
    std::function<DecimatorInstance> noAttributes = &decimateNoAttributes;
    std::function<DecimatorInstance> withUvs = &decimateWithUvs;
    std::function<DecimatorInstance> withNormals = &decimateWithNormals;
    std::function<DecimatorInstance> withUvsAndNormals = &decimateWithUvsAndNormals;
};

DecimatorInstances& decimatorInstances();

} // namespace qvn
