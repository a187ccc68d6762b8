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
// pathFolder: when given (the folder of the cache file), every image file path is stored
// relative to it, the way the reader resolves it.
qvn::Result writeAssetArchive(std::ostream& out, const Asset& asset,
                              const std::optional<std::string>& pathFolder = std::nullopt);

// Loads a freshly constructed asset from the stream. Code 1 with kCacheOutOfDateMessage
// when the stored asset has another class version; code 4 with kCacheCorruptedMessage for
// any error while loading (every count in the file is checked against the bytes left) and
// for a loaded mesh that is missing, whose index sets point past the arrays they index or
// whose per-triangle lists do not follow its triangle count; otherwise the destination
// receives the loaded asset by shallow assignment. A failed load frees everything it built.
//
// restrictBase: when given, every stored image file path must lie inside that folder
// (isPathInsideBase); a path that does not becomes a source of kind None (the image then
// fails to decode), one that does is replaced by its canonical form, so the image opens
// exactly the checked file.
qvn::Result readAssetArchive(std::istream& in, Asset& destination,
                             const std::optional<std::string>& restrictBase = std::nullopt);

} // namespace qvnx
