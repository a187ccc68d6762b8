#pragma once

#include <cstdint>

// The input limits every reader checks against. Counts, offsets and lengths read from a
// file are tested against these figures (and against the file's own size) before anything
// is allocated or read, so damaged or hostile input gives a clear error instead of an
// exhausted machine.
namespace qvn::limits {

// The largest file a reader loads whole into memory (referenced buffers, images, archives).
inline constexpr std::uint64_t kMaxInputFileBytes = std::uint64_t{1} << 30; // 1 GiB

// The largest single allocation whose size follows from counts read in a file (decoded
// attribute arrays, index lists, zero-filled or expanded data). 2 GiB holds about 89 million
// three-component double vertices, far beyond any mesh an input file of kMaxInputFileBytes
// describes legitimately.
inline constexpr std::uint64_t kMaxAllocationBytes = std::uint64_t{1} << 31; // 2 GiB

// All the copies one import makes of the data a file references (the glTF accessors read
// into every mesh, skin and animation that uses them) together. Each copy alone stays below
// kMaxAllocationBytes; this bounds their sum, so that many meshes over one large accessor
// cannot multiply memory. 4 GiB is twice the single-allocation figure: an input of
// kMaxInputFileBytes whose float data all grows to doubles needs 2 GiB.
inline constexpr std::uint64_t kMaxImportCopyBytes = std::uint64_t{1} << 32; // 4 GiB

// The one mesh a full flattening makes of every mesh instance (the single-mesh writers: STL,
// PLY, CTM, X3D). The copies of one mesh placed by many nodes grow with the number of nodes,
// not with the input: like the import's copies, they are bounded by kMaxImportCopyBytes.
inline constexpr std::uint64_t kMaxFlattenedBytes = kMaxImportCopyBytes;

// Image sizes a decoder accepts.
inline constexpr std::uint64_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImageTexels = std::uint64_t{1} << 28;

} // namespace qvn::limits
