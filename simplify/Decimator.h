#pragma once

#include "core/HandleVectors.h"
#include "core/Metrics.h"
#include "core/Result.h"
#include "simplify/SimplificationParams.h"

#include <string>
#include <vector>

namespace qvn {

// The pauses of one decimator run: the intermediate targets in their given order, then the
// final target {targetCount, no file name}.
using DecimationTargetList = std::vector<IntermediateTarget>;

// The single entry into the edge-collapse decimator. Checks that the arrays fit together
// (code 1 on a mismatch, nothing decimated), builds the target list and hands the mesh to
// the instance chosen by the attributes given. Optional arrays may be null. The arrays are
// decimated in place; the offsets are rewritten to the result's layout; `params.resultCount`
// receives the count reached.
Result runDecimator(DoubleVector& positions, UIntVector& indices, DoubleVector* uvs, DoubleVector* normals,
                    UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                    UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                    UIntVector* triangleIds, SimplificationProgressUpdate* progress, Metrics& metrics);

// The checks with which runDecimator refuses its input (code 1), without decimating: UV and
// normal arrays given empty, offset arrays that do not fit each other, and intermediate
// targets that do not name a file or do not decrease strictly above the final count.
Result checkDecimatorInput(const DoubleVector* uvs, const DoubleVector* normals, const UIntVector* indexOffsets,
                           const UIntVector* positionOffsets, const UIntVector* uvOffsets,
                           const UIntVector* normalOffsets, const SimplificationParams& params);

// `runDecimator` with per-mesh end offsets.
Result decimateMeshWithOffsets(UIntVector& indices, DoubleVector& positions, DoubleVector* uvs, DoubleVector* normals,
                               UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                               UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                               UIntVector* triangleIds, SimplificationProgressUpdate* progress, Metrics& metrics);

// `runDecimator` for one combined mesh without offsets.
Result decimateMesh(UIntVector& indices, DoubleVector& positions, DoubleVector* uvs, DoubleVector* normals,
                    SimplificationParams& params, DoubleVector* vertexWeights, UIntVector* triangleIds,
                    SimplificationProgressUpdate* progress, Metrics& metrics);

// The four decimator instances. Each decimates in place down to every entry of `targets` in
// turn, writes an intermediate result at an entry that names a file, writes
// `params.resultCount` and fills `params.collapseHistory` when it is set. Offsets, vertex
// weights and triangle ids may be null; `progress` may be null.
Result decimateNoAttributes(DoubleVector& positions, UIntVector& indices, UIntVector* indexOffsets,
                            UIntVector* positionOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                            UIntVector* triangleIds, const DecimationTargetList& targets,
                            SimplificationProgressUpdate* progress, Metrics& metrics);

Result decimateWithUvs(DoubleVector& positions, UIntVector& indices, DoubleVector& uvs, UIntVector* indexOffsets,
                       UIntVector* positionOffsets, UIntVector* uvOffsets, SimplificationParams& params,
                       DoubleVector* vertexWeights, UIntVector* triangleIds, const DecimationTargetList& targets,
                       SimplificationProgressUpdate* progress, Metrics& metrics);

Result decimateWithNormals(DoubleVector& positions, UIntVector& indices, DoubleVector& normals,
                           UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* normalOffsets,
                           SimplificationParams& params, DoubleVector* vertexWeights, UIntVector* triangleIds,
                           const DecimationTargetList& targets, SimplificationProgressUpdate* progress,
                           Metrics& metrics);

Result decimateWithUvsAndNormals(DoubleVector& positions, UIntVector& indices, DoubleVector& uvs, DoubleVector& normals,
                                 UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                                 UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                                 UIntVector* triangleIds, const DecimationTargetList& targets,
                                 SimplificationProgressUpdate* progress, Metrics& metrics);

// Writes one intermediate result: a binary archive of the nine arrays in this order. A null
// array is written as an empty one. Failure to open or write gives code 4 with the text of
// the error.
Result saveIntermediateResult(const std::string& fileName, const UIntVector& indices, const DoubleVector& positions,
                              const DoubleVector* uvs, const DoubleVector* normals, const UIntVector* triangleIds,
                              const UIntVector* indexOffsets, const UIntVector* positionOffsets,
                              const UIntVector* uvOffsets, const UIntVector* normalOffsets);

} // namespace qvn
