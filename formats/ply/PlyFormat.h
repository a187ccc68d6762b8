#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <memory>
#include <string>
#include <vector>

namespace qvnmat {
class Texture;
}

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
}
namespace ply {
struct Group;
}

// The failure text of a PLY read; the reader named the problem on the error stream before.
inline constexpr const char* kPlyReadFailed = "Reading file failed for unknown reason.";

// PLY: one triangle mesh, ASCII or binary. readPlyFile fills the asset, or fails after an
// error line: code 4 when the file cannot be opened, code 1 (invalid input) when its header
// or body cannot be read or it holds no vertex positions; the asset is left as it was then.
// importPly is true when readPlyFile succeeds. writePly changes the asset it is given (the
// export driver's copy) and writes its details to the error stream before returning false.
qvn::Result readPlyFile(const std::string& path, Asset& asset);
bool importPly(const std::string& path, Asset& asset);
bool writePly(Asset& asset, const std::string& path, const std::string& outputFolder, const settings::SExport& entry);

// Converts a delivered group into one array, the group's columns interleaved (value k of
// every column, then value k + 1, ...). Doubles take integers as they are or, normalised,
// divided by their type's largest value; floats stay. Indices take integers as they are
// (negative ones wrap) and floats truncated toward zero (a float that is not finite or
// outside 0 to 2^32 - 1 gives 2^32 - 1, which no mesh accepts as an index). A group whose
// columns differ in length, or hold no type, leaves the target untouched.
void copyPlyData(const ply::Group& group, qvn::DoubleVector& target, bool normalise);
void copyPlyData(const ply::Group& group, qvn::UIntVector& target);

// The texture named by the first header comment "TextureFile" + blanks or tabs + a file
// name (trailing blanks included) that names a readable image in folder; empty when none.
// Each named file that cannot be read is told in a warning with the asset's last material.
std::shared_ptr<qvnmat::Texture> findCommentTexture(const std::vector<std::string>& comments, const std::string& folder,
                                                    const Asset& asset);

} // namespace qvnx
