#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
}

// OpenCTM. writeCtm's selector 0 chooses the raw method, 2 the MG2 method, any other value
// keeps the library's default; the level is the library's compression level. writeCtm
// changes the asset it is given (the export driver's copy). Both write their details to the
// error stream before returning false.
bool importCtm(const std::string& path, Asset& asset);
bool writeCtm(Asset& asset, const std::string& path, const std::string& outputFolder, const settings::SExport& entry,
              int compressionSelector, int compressionLevel);

// The library's error state of a context (a CTMcontext): true when it holds none; otherwise
// "OpenCTM read error occured: '<text>'" (or "write") on the error stream and false.
bool checkCtmReadError(void* context);
bool checkCtmWriteError(void* context);

// The arrays handed to the library, from mesh 0 (all empty without a mesh): positions and
// position indices; the normals only when they hold as many values as the positions; UV set
// 0 only when it holds one pair per vertex.
struct CtmArrays {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<float> normals;
    std::vector<float> uvs;
};
void gatherCtmArrays(const Asset& asset, CtmArrays& arrays);

} // namespace qvnx
