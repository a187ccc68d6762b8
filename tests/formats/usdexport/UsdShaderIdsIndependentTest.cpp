#include "tests/formats/usdexport/UsdTexturedExportSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace usd_export_test {
namespace {

using qvnx::settings::EUsdProfile;

// Loads one layer with the tinyusdz package, as tests/tools/usd-list.mjs does, and prints
// "shader <name> <info:id>" for every Shader prim of the layer text it gives back.
// clang-format off
constexpr const char* kShaderIdScript = R"js(
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';
const [packageFolder, file] = process.argv.slice(2);
const factory = (await import(pathToFileURL(path.join(packageFolder, 'tinyusdz.js')).href)).default;
globalThis.window = globalThis;
const versions = Object.getOwnPropertyDescriptor(process.versions, 'node');
Object.defineProperty(process.versions, 'node', { value: undefined, configurable: true, writable: true });
let module;
try {
  module = await factory({ wasmBinary: fs.readFileSync(path.join(packageFolder, 'tinyusdz.wasm')) });
} finally {
  Object.defineProperty(process.versions, 'node', versions);
}
const loader = new module.TinyUSDZLoaderNative();
if (!loader.loadAsLayerFromBinary(new Uint8Array(fs.readFileSync(file)), path.basename(file))) {
  console.error(loader.error());
  process.exit(3);
}
const out = [];
let shader = null;
for (const raw of loader.layerToString().split('\n')) {
  const line = raw.trim();
  const header = line.match(/^def\s+Shader\s+"([^"]+)"/);
  if (header) {
    shader = header[1];
    continue;
  }
  const id = line.match(/^uniform\s+token\s+info:id\s*=\s*"([^"]+)"/);
  if (id && shader) {
    out.push('shader ' + shader + ' ' + id[1]);
    shader = null;
  }
}
console.log(out.join('\n'));
)js";
// clang-format on

class UsdShaderIdsIndependent : public UsdTexturedExportFixture {
protected:
    // The shader lines tinyusdz gives for a layer file of the scratch folder.
    std::vector<std::string> independentShaderIds(const std::string& name)
    {
        qvntest::writeFile(scratch.path() / "shader-ids.mjs", kShaderIdScript);
        const std::string package = std::string(qvntest::sourceDir()) + "/build/tools/node_modules/tinyusdz";
        const std::string output = path(name + ".ids");
        const int status = qvntest::runProgram({"node", path("shader-ids.mjs"), package, path(name)},
                                               qvntest::kProgramTimeLimit, output);
        EXPECT_EQ(status, 0) << qvntest::readFile(output);
        return qvntest::linesOf(qvntest::readFile(output));
    }
};

// The arkit package of a textured material: tinyusdz reads the package's layer (taken out of
// the package with unzip, since tinyusdz looks only for entries named .usdc or .usda) and finds
// every shader of the network with its id.
TEST_F(UsdShaderIdsIndependent, TinyUsdzListsTheShadersOfTheArkitPackage)
{
    const std::unique_ptr<qvnx::Asset> owned = assetWithoutMaterials();
    qvnx::Asset& asset = *owned;
    const std::shared_ptr<qvnmat::GLTFMaterial> material = addMaterial(asset, "Mat");
    material->setTexture(qvnmat::BaseColor, solidTexture({200, 100, 50}));
    material->setTexture(qvnmat::Occlusion, solidTexture({250}));
    material->setTexture(qvnmat::Roughness, solidTexture({120}));
    material->setTexture(qvnmat::Metallic, solidTexture({40}));
    material->setTexture(qvnmat::TSNormal, solidTexture({128, 128, 255}));
    addTrianglePerMaterial(asset);
    ASSERT_TRUE(exportWithNetworks(asset, "out.usdz", usdEntry("usdz", EUsdProfile::kArkit))) << log.errors.str();
    const std::string extract = "unzip -p " + path("out.usdz") + " root.usd > " + path("root.usdc");
    ASSERT_EQ(std::system(extract.c_str()), 0);

    std::vector<std::string> ids = independentShaderIds("root.usdc");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "shader PBRShader UsdPreviewSurface",
                       "shader diffuseColor_map UsdUVTexture",
                       "shader metallic_map UsdUVTexture",
                       "shader normal_map UsdUVTexture",
                       "shader occlusion_map UsdUVTexture",
                       "shader roughness_map UsdUVTexture",
                       "shader st UsdPrimvarReader_float2",
                   }));
}

} // namespace
} // namespace usd_export_test
