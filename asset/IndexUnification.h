#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>
#include <vector>

// Unification of per-attribute index buffers into one shared index buffer. An attribute
// set is three parallel lists over k attributes: an index buffer (one index per corner),
// a value buffer and a stride (components per element, such as 3 for positions and
// normals and 2 for UVs). A null pointer is an absent buffer.

namespace qvn {

// Orders corners by their index tuple: at the first attribute whose indices differ, the
// smaller index (as an unsigned number) comes first; corners with equal tuples are
// equivalent.
class IndexTupleLess {
public:
    explicit IndexTupleLess(const std::vector<const UIntVector*>& indexBuffers);
    bool operator()(std::uint32_t cornerA, std::uint32_t cornerB) const;
    // True when the two corners have the same index in every buffer.
    bool equivalent(std::uint32_t cornerA, std::uint32_t cornerB) const;

private:
    std::vector<const std::uint32_t*> buffers_;
};

// Success for an empty strides list. Fails with code 1 and no message when a buffer is
// absent, when an index buffer's length differs from the first one's, when a stride is 0
// or when an index is not below its element count (value buffer length / stride).
Result validateIndexBuffers(const std::vector<const UIntVector*>& indexBuffers,
                            const std::vector<DoubleVector*>& valueBuffers, const UIntVector& strides);

// Rewrites every value buffer to hold one element per distinct index tuple, in ascending
// tuple order, and replaces unifiedIndices with each corner's tuple number. The caller
// replaces the index buffers with unifiedIndices, which may be one of them (it is then
// written over, saving a buffer); the others stay as they are. On a failed validation
// nothing changes and that result is returned.
Result unifyIndices(const std::vector<const UIntVector*>& indexBuffers, const std::vector<DoubleVector*>& valueBuffers,
                    const UIntVector& strides, UIntVector& unifiedIndices);

// unifyIndices with the value buffers only read: outputs[j] (one per value buffer, which may
// be the value buffer itself) is replaced with buffer j's new values, and replaced[j] set,
// where they differ from what buffer j holds; where buffer j would come out as it is, its
// output is left alone. So a value buffer other holders share can be unified without a copy.
Result unifyIndicesInto(const std::vector<const UIntVector*>& indexBuffers,
                        const std::vector<const DoubleVector*>& valueBuffers, const UIntVector& strides,
                        const std::vector<DoubleVector*>& outputs, UIntVector& unifiedIndices,
                        std::vector<bool>& replaced);

// The number of distinct index tuples that unifyIndices would produce; count is left alone
// on a failed validation.
Result countUnifiedVertices(const std::vector<const UIntVector*>& indexBuffers,
                            const std::vector<DoubleVector*>& valueBuffers, const UIntVector& strides,
                            std::uint64_t& count);

} // namespace qvn
