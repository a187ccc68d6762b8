#pragma once

// The working parts of the OBJ reader and writer and of the MTL writer, shared between their
// source files and open to the tests. formats/ObjFormat.h holds the two entries the format
// object calls.

#include "core/HandleVectors.h"
#include "image/texturefiles/TextureEncodings.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvnmat {
class Texture;
}

namespace qvnx {

class Asset;
namespace settings {
struct SObjExport;
}

// ---- reading ----

// The renumbering table of compactAttribute, allocated once per file. An entry counts only
// when its stamp equals the current generation, so starting a new attribute costs one
// increment instead of a pass over the whole table.
class ObjRenumberTable {
public:
    explicit ObjRenumberTable(std::size_t size) : slots_(size), stamps_(size, 0) {}
    std::size_t size() const { return slots_.size(); }
    // Forgets every entry.
    void reset();
    // The new number of element i, or -1 when it has none since the last reset.
    std::int64_t get(std::size_t i) const { return stamps_[i] == generation_ ? slots_[i] : -1; }
    void set(std::size_t i, std::int64_t value)
    {
        slots_[i] = value;
        stamps_[i] = generation_;
    }

private:
    std::vector<std::int64_t> slots_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t generation_ = 1;
};

// Copies the n values of every element the index buffer refers to into target, in order of
// first use, and renumbers the indices to that order (equal values at different indices stay
// apart). Every index must be below table.size() and below source.size() / n; the callers
// check them first.
void compactAttribute(qvn::UIntVector& indices, qvn::DoubleVector& target, std::size_t n,
                      const std::vector<double>& source, ObjRenumberTable& table);

// Which statements one block of a material library gave, for the statements whose presence
// the parser does not record itself.
struct ObjMaterialPresence {
    bool ka = false, kd = false, ks = false, tf = false, ke = false, ns = false, ni = false;
    bool d = false, tr = false, illum = false;
    bool pr = false, pm = false, ps = false, pc = false, pcr = false, aniso = false, anisor = false;
};

// The flags of every material the parser makes of the text, in its order: a block is kept
// when a later newmtl starts and it has a name, and the last block always, as the parser
// keeps them.
std::vector<ObjMaterialPresence> scanMaterialPresence(const std::string& text);

// A face of 256 or more corners, whose count the parser's one-byte record cannot hold: its
// number among the faces of three or more corners (from 0, in file order) and its count.
struct ObjLargeFace {
    std::size_t face = 0;
    std::size_t corners = 0;
};

// The running state of the face scan, carried from one block of whole lines to the next.
struct ObjFaceScan {
    std::size_t lineNumber = 0;
    // The faces of three or more corners seen so far.
    std::size_t faces = 0;
    std::vector<ObjLargeFace> largeFaces;
};

// Checks the indices of every face, line and point statement of a block of whole lines (a
// block that does not end the file ends with a line end) and records the faces of 256 or
// more corners. An index whose value does not fit the parser's int is a parse error: false,
// with "Index '<text>' is out of range on line <n>." and a line end appended to messages.
bool scanObjFaces(std::string_view lines, ObjFaceScan& scan, std::string& messages);

// Rewrites the text so that the backslashes of mtllib statements are kept for the parser, which takes a
// backslash as an escape: one before a blank or a backslash stays an escape, any other (a
// folder separator of a file written on Windows) is doubled so the parser keeps it.
void keepMtllibBackslashes(std::string& text);

// The warning block for the parser's message text: "OBJ loader detected issue:\n" and every
// complete line, the first d-and-Tr line rewritten into one fixed line and later ones
// dropped. Empty for an empty text.
std::string objLoaderWarningText(const std::string& messages);

// ---- writing ----

// Replaces every byte below 0x20 and DEL (0x7f) by "_", so that a name cannot break an OBJ or MTL line.
std::string sanitizeObjName(const std::string& name);

// The name of every material group for newmtl and usemtl: the glTF material's name (control
// bytes replaced), "material_" + index when empty, and a repeated name followed by its
// repetition count.
std::map<std::int32_t, std::string> buildObjMaterialNames(const Asset& asset);

// One corner of a triangle pair: which triangle (0 for A, 1 for B) and which of its corners.
struct QuadCorner {
    int triangle = 0;
    int corner = 0;
};

// The quad of two triangles that share exactly two corners (distinct on both sides), in the
// order: second shared corner of A, B's third corner, first shared corner of A, A's third
// corner. False when they do not share exactly one edge.
bool findQuadCorners(const std::array<std::uint32_t, 3>& a, const std::array<std::uint32_t, 3>& b,
                     std::array<QuadCorner, 4>& quad);

// Writes the MTL file and the textures the materials use; false (with its error line) when
// the file cannot be written.
bool writeMtl(Asset& asset, const std::map<std::int32_t, std::string>& names, const std::string& mtlPath,
              const std::string& textureFolder, const settings::SObjExport& settings,
              image::TextureCopyPolicy copyPolicy, bool preserveTextureFilenames);

} // namespace qvnx
