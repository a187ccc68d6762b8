#pragma once

#include "core/HandleVectors.h"

#include <array>
#include <cstdint>
#include <string>

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
}

// STL: both encodings read, the binary one written. importStl is true when the file was read
// completely; writeStl changes the asset it is given (the export driver's copy). Both write
// their details to the error stream before returning false.
//
// The reader picks the binary encoding when the triangle count at offset 80 matches the
// file size ((size - 84) / 50, sizes in 64 bits), else the ASCII one, and builds one mesh
// (material 0, three unshared corners and one normal per facet) under one new node named
// after the solid or, without a name, after the path.
bool importStl(const std::string& path, Asset& asset);
// Writes mesh 0 of the fully flattened asset as binary STL: the generator label as header,
// zero normals, attribute count 0.
bool writeStl(Asset& asset, const std::string& path, const std::string& outputFolder, const settings::SExport& entry);

// One facet as stored: normal, then corners 1, 2 and 3, three floats each.
using StlFacet = std::array<float, 12>;

// Appends facet facetIndex: position indices 3f, 3f + 1, 3f + 2, the nine corner values,
// the normal index f three times and one normal. A stored normal of exactly (0, 0, 0) is
// replaced by the unit normal of the corners, computed in single precision.
void addStlFacet(const StlFacet& facet, std::uint32_t facetIndex, qvn::UIntVector& positionIndices,
                 qvn::DoubleVector& positions, qvn::UIntVector& normalIndices, qvn::DoubleVector& normals);

} // namespace qvnx
