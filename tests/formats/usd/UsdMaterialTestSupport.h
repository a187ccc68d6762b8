#pragma once

// Fixtures of the USD material tests: small PNG files, material prims with a preview surface
// and texture nodes written as USDA text, and meshes bound to them.

#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/TextureImage.h"
#include "tests/formats/usd/UsdImportTestSupport.h"

#include <lodepng.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qvnusdtest {

// Writes a 2x2 PNG whose texels are all the given bytes (1, 3 or 4 channels), kept as that
// type (no automatic conversion).
inline void writeSolidPng(const std::string& path, const std::vector<std::uint8_t>& texel)
{
    std::vector<std::uint8_t> samples;
    for (int k = 0; k < 4; ++k)
        samples.insert(samples.end(), texel.begin(), texel.end());
    const LodePNGColorType type = texel.size() == 1 ? LCT_GREY : texel.size() == 3 ? LCT_RGB : LCT_RGBA;
    lodepng::State state;
    state.info_raw.colortype = type;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = type;
    state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    std::vector<std::uint8_t> png;
    ASSERT_EQ(lodepng::encode(png, samples, 2, 2, state), 0U);
    ASSERT_EQ(lodepng::save_file(png, path), 0U);
}

// A material prim "/<name>" whose universal surface is a shader of the id with the input
// lines; the extra text adds more shader prims inside the material (such as texture nodes).
inline std::string usdMaterialPrim(const std::string& name, const std::string& surfaceInputs,
                                   const std::string& extra = {}, const std::string& id = "UsdPreviewSurface")
{
    return "def Material \"" + name + "\"\n{\n    token outputs:surface.connect = </" + name +
           "/Surface.outputs:surface>\n    def Shader \"Surface\"\n    {\n        uniform token info:id = \"" + id +
           "\"\n" + surfaceInputs + "\n        token outputs:surface\n    }\n" + extra + "}\n";
}

// A UsdUVTexture prim "Tex" of the file with extra input lines, its "st" fed by a primvar
// reader "Reader" of the varname line (none when empty).
inline std::string usdTextureNodes(const std::string& material, const std::string& file,
                                   const std::string& textureInputs = {}, const std::string& varnameLine = {})
{
    return "    def Shader \"Tex\"\n    {\n        uniform token info:id = \"UsdUVTexture\"\n"
           "        asset inputs:file = @" +
           file + "@\n        float2 inputs:st.connect = </" + material + "/Reader.outputs:result>\n" + textureInputs +
           "\n    }\n    def Shader \"Reader\"\n    {\n        uniform token info:id = \"UsdPrimvarReader_float2\"\n" +
           varnameLine + "\n        float2 outputs:result\n    }\n";
}

// A triangle mesh prim bound to a material, with extra lines (primvars, doubleSided).
inline std::string usdBoundTriangle(const std::string& name, const std::string& material, const std::string& extra = {})
{
    return "def Mesh \"" + name +
           "\" (\n    prepend apiSchemas = [\"MaterialBindingAPI\"]\n)\n{\n"
           "    rel material:binding = </" +
           material +
           ">\n    int[] faceVertexCounts = [3]\n    int[] faceVertexIndices = [0, 1, 2]\n"
           "    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n" +
           extra + "\n}\n";
}

// The importer fixture with the image decoders and the gamma table the program sets up.
class UsdMaterialTest : public UsdImportTest {
protected:
    UsdMaterialTest()
    {
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
    }
};

// The active material of the group a mesh uses, as a slot material.
inline std::shared_ptr<qvnmat::SlotMaterial> activeMaterialOfMesh(const qvnx::Asset& asset, std::size_t mesh)
{
    const std::int32_t index = asset.meshes.at(mesh)->materialIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
        return nullptr;
    return qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(index)]);
}

} // namespace qvnusdtest
