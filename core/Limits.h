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

// The deepest node tree a reader accepts: a node at this depth (the root's children are at
// depth 1) is read, one below it refuses the file. Every walk over the tree (measurements,
// exports, flattening, the cache archive) then has a bounded depth, and every reader the same
// one, so that whatever one format imports every other can export. Real rigs and generated
// scene graphs stay below a few hundred levels.
inline constexpr std::uint64_t kMaxNodeDepth = 10000;

// The levels a USD file adds around the node tree it was written from: the root prim above
// the top-level nodes, a mesh's own prim below its node and the geometry subsets below the
// mesh, each of which the USD reader turns into a node again. The USD reader therefore
// accepts a tree this much deeper, so that a file written from a tree at kMaxNodeDepth reads
// back; the cache file, which holds whatever an import gave, accepts the same depth.
inline constexpr std::uint64_t kUsdWrapperLevels = 3;
inline constexpr std::uint64_t kMaxWrappedNodeDepth = kMaxNodeDepth + kUsdWrapperLevels;

// The stack of the thread that runs the program's commands. Some walks over a node tree
// recurse by nature (the cache archive's nested node records, the USDA parser's nested
// prims, the copies and destructors of nested nodes): in a sanitizer build they take about
// 4 KB a level, more than a main thread's 8 MB holds at kMaxNodeDepth levels. 64 KB a level
// leaves a wide margin; the stack is reserved address space, and only the pages a deep walk
// touches take memory.
inline constexpr std::uint64_t kNodeWalkStackBytes = kMaxNodeDepth * 64 * 1024; // 625 MiB

// Image sizes a decoder accepts.
inline constexpr std::uint64_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImageTexels = std::uint64_t{1} << 28;

} // namespace qvn::limits
