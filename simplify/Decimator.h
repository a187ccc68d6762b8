#pragma once

// The decimator's entry points: the record of arrays, the run parameters (with the collapse
// history and the progress callback, from SimplificationParams.h), the result, the four
// instances and their dispatch, the replay of a recorded run and the intermediate results.
// Everything else of the edge-collapse decimator is private to simplify/.

#include "core/HandleVectors.h"
#include "core/Metrics.h"
#include "core/Result.h"
#include "simplify/SimplificationParams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvn {

// The pauses of one decimator run: the intermediate targets in their given order, then the
// final target {targetCount, no file name}.
using DecimationTargetList = std::vector<IntermediateTarget>;

// The arrays of one decimator run, built once by the caller and handed down whole. Positions
// (3 per vertex) and indices (3 per triangle) are required; every other array is optional
// and null when absent: UVs (2 per vertex), normals (3 per vertex), per-mesh end offsets
// into indices, positions, UVs and normals, vertex weights (one per vertex) and triangle ids
// (one per triangle). The decimator works on them in place.
struct DecimatorArrays {
    DoubleVector& positions;
    UIntVector& indices;
    DoubleVector* uvs = nullptr;
    DoubleVector* normals = nullptr;
    UIntVector* indexOffsets = nullptr;
    UIntVector* positionOffsets = nullptr;
    UIntVector* uvOffsets = nullptr;
    UIntVector* normalOffsets = nullptr;
    DoubleVector* vertexWeights = nullptr;
    UIntVector* triangleIds = nullptr;
};

// The single entry into the edge-collapse decimator. Checks that the arrays fit together
// (code 1 on a mismatch, nothing decimated), builds the target list and hands the mesh to
// the instance chosen by the attributes given. The arrays are decimated in place; the
// offsets are rewritten to the result's layout; `params.resultCount` receives the count
// reached. `progress` may be null.
Result runDecimator(const DecimatorArrays& arrays, SimplificationParams& params, SimplificationProgressUpdate* progress,
                    Metrics& metrics);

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

// The instances a run dispatches to by the attributes it carries. A default record holds the
// four instances themselves, which is what runDecimator uses.
struct DecimatorInstances {
    std::function<DecimatorInstance> noAttributes = &decimateNoAttributes;
    std::function<DecimatorInstance> withUvs = &decimateWithUvs;
    std::function<DecimatorInstance> withNormals = &decimateWithNormals;
    std::function<DecimatorInstance> withUvsAndNormals = &decimateWithUvsAndNormals;
};

// runDecimator dispatching to the given instances (a test watches the dispatch with its own).
Result runDecimator(const DecimatorArrays& arrays, SimplificationParams& params, SimplificationProgressUpdate* progress,
                    Metrics& metrics, const DecimatorInstances& instances);

// The same entry with every array spelled out; optional arrays may be null.
Result runDecimator(DoubleVector& positions, UIntVector& indices, DoubleVector* uvs, DoubleVector* normals,
                    UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                    UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                    UIntVector* triangleIds, SimplificationProgressUpdate* progress, Metrics& metrics);

// The checks with which runDecimator refuses its input (code 1), without decimating: UV and
// normal arrays given empty, offset arrays that do not fit each other, and intermediate
// targets that do not name a file or do not decrease strictly above the final count.
Result checkDecimatorInput(const DecimatorArrays& arrays, const SimplificationParams& params);

// `runDecimator` with per-mesh end offsets.
Result decimateMeshWithOffsets(UIntVector& indices, DoubleVector& positions, DoubleVector* uvs, DoubleVector* normals,
                               UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                               UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                               UIntVector* triangleIds, SimplificationProgressUpdate* progress, Metrics& metrics);

// `runDecimator` for one combined mesh without offsets.
Result decimateMesh(UIntVector& indices, DoubleVector& positions, DoubleVector* uvs, DoubleVector* normals,
                    SimplificationParams& params, DoubleVector* vertexWeights, UIntVector* triangleIds,
                    SimplificationProgressUpdate* progress, Metrics& metrics);

// Replays whole steps of the history while the counted value (faces or vertices, as the
// target type counts) is above `count`, writes the mesh reached into the decimator's arrays
// and sets `count` to the count reached. An optional array that is null is not written; the
// vertex weights are not touched. Code 1 when the history does not fit its source mesh.
Result replayCollapseHistory(const CollapseHistory& history, StopKind targetType, std::uint64_t& count,
                             const DecimatorArrays& outputs);

// Writes one intermediate result: a binary archive of the nine arrays in this order. A null
// array is written as an empty one. Failure to open or write gives code 4 with the text of
// the error.
Result saveIntermediateResult(const std::string& fileName, const UIntVector& indices, const DoubleVector& positions,
                              const DoubleVector* uvs, const DoubleVector* normals, const UIntVector* triangleIds,
                              const UIntVector* indexOffsets, const UIntVector* positionOffsets,
                              const UIntVector* uvOffsets, const UIntVector* normalOffsets);

} // namespace qvn
