#pragma once

#include "asset/Asset.h"
#include "core/Result.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace qvnx {

// The archive level of the binary cache file: a Boost.Serialization binary archive of one
// asset on the stream. The cache file container opens the file and reports the results.
//
// Files start with Boost's header for this platform (signature "serialization::archive",
// library version 18, sizes 4, 8, 4, 8 of int, long, float and double, byte order 1), so
// archives written where long has 4 bytes are refused by the header check, and the other
// way round.

// The class version of the asset in the archive; every other record has version 0.
inline constexpr unsigned int kAssetArchiveVersion = 13;

inline constexpr const char* kCacheOutOfDateMessage = "QVNCache file is out of date and cannot be read.";
inline constexpr const char* kCacheCorruptedMessage =
    "Could not load QVNCache file. The file may be corrupted or may have been created by another qvnx version.";

// Saves the asset as an object, after registering the four material kinds. A failure of
// the archive or of the stream (checked after flushing) gives code 4, and so does a node
// tree deeper than qvn::limits::kMaxWrappedNodeDepth, which the reader would refuse (nothing is
// written then).
//
// pathFolder: when given (the folder of the cache file), every image file inside it is
// stored by its path relative to it, the way the reader resolves it; an image file elsewhere
// is stored inside the archive (its bytes as the image's source, its pixels decoded), so
// that the reader, which takes files only from that folder, gets every texture back.
qvn::Result writeAssetArchive(std::ostream& out, const Asset& asset,
                              const std::optional<std::string>& pathFolder = std::nullopt);

// Loads a freshly constructed asset from the stream. Code 4 with kCacheCorruptedMessage
// when the stream does not start with this platform's archive header. Code 1 (invalid
// input) with kCacheOutOfDateMessage when the stored asset has another class version, and
// with kCacheCorruptedMessage, followed by what is wrong when it is known, for any error
// while loading the body (every count in the file is checked against the bytes left), for
// bytes after the asset, and for a loaded asset whose records do not agree: a missing mesh,
// skin or material, index sets that point past the arrays they index, per-triangle lists
// that do not follow the triangle count, and meshes, nodes, material groups and animation
// channels that refer to records that do not exist. Otherwise the destination receives the
// loaded asset by shallow assignment. A failed load frees everything it built.
//
// restrictBase: when given, image files are taken only from inside that folder: a file
// there is pinned to its canonical form, so the image opens exactly the checked file. A
// texture whose image is not stored decoded and whose file is missing or lies elsewhere
// (or that has no file) is left out of its slot with a warning naming the file and the material; a
// decoded image whose file is not usable keeps its pixels and loses only its source, also
// with a warning.
qvn::Result readAssetArchive(std::istream& in, Asset& destination,
                             const std::optional<std::string>& restrictBase = std::nullopt);

} // namespace qvnx
