#include "formats/FileFormats.h"
#include "formats/usd/UsdIoService.h"
#include "formats/usd/lib/layer/PlugRegistry.h"
#include "tests/formats/usdexport/UsdExportTestSupport.h"
#include "tests/formats/usdexport/UsdTempFolderSupport.h"

#include "core/Services.h"

#include <functional>

namespace usd_export_test {
namespace {

// A registry that knows no format after the registration, as in a build without formats; the
// built-in formats and the "not registered" state come back at the end.
class UsdRegistrationFailure : public UsdExportFixture {
protected:
    UsdRegistrationFailure() { qvnx::resetUsdPluginRegistrationForTesting(); }
    ~UsdRegistrationFailure() override
    {
        qvnusd::PlugRegistry::instance().restoreBuiltIns();
        qvnx::resetUsdPluginRegistrationForTesting();
    }

    static void emptyRegistry() { qvnusd::PlugRegistry::instance().setPluginsForTesting({}); }

    qvn::Service<qvnx::IUsdIo>::Guard usdIo{qvnx::makeUsdIo()};
    RedirectedTempFolder temp{scratch.path() / "tmp"};
};

// Every import and export through the formats fails with the registration's message and the
// format's failure result, writes nothing, and tries the registration again next time.
TEST_F(UsdRegistrationFailure, EveryReadAndWriteFailsWithTheRegistrationMessage)
{
    const std::string layer = path("in.usda");
    qvntest::writeFile(layer, "#usda 1.0\ndef Xform \"x\"\n{\n}\n");
    {
        qvnx::Asset asset;
        makeTriangleAsset(asset);
        ASSERT_TRUE(exportPackage(asset, "in.usdz")) << log.errors.str();
    }
    emptyRegistry();
    qvnx::resetUsdPluginRegistrationForTesting();

    qvnx::FileFormat_USD usdFormat;
    qvnx::FileFormat_USDZ usdzFormat;
    const auto write = [&](qvnx::IFileFormat& format, const std::string& extension) {
        qvnx::Asset asset;
        makeTriangleAsset(asset);
        qvn::Metrics metrics;
        return format.write(asset, scratch.path().string(), path("out"), extension, usdEntry(extension), metrics);
    };
    const auto read = [&](qvnx::IFileFormat& format, const std::string& file) {
        qvnx::Asset asset;
        return format.read(file, asset);
    };
    // A read the USD reader gives up is reported as the reader's refusal of the file.
    struct Case {
        const char* name;
        std::function<qvn::Result()> run;
        const char* failure;
        int code;
    };
    const Case cases[] = {
        {"read usda", [&] { return read(usdFormat, layer); }, "Reading file failed for unknown reason.", 1},
        {"read usdz", [&] { return read(usdzFormat, path("in.usdz")); }, "Reading file failed for unknown reason.", 1},
        {"write usda", [&] { return write(usdFormat, "usda"); }, "Writing file failed for unknown reason.", 4},
        {"write usdc", [&] { return write(usdFormat, "usdc"); }, "Writing file failed for unknown reason.", 4},
        {"write usdz", [&] { return write(usdzFormat, "usdz"); }, "Writing file failed for unknown reason.", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const qvn::Result result = c.run();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.code(), c.code);
        EXPECT_EQ(result.messageText(), c.failure);
        EXPECT_EQ(log.errors.str(), "ERROR: USD: failed to load plugins from: ''\n");
        EXPECT_NE(log.infos.str().find("Registered 0 plugins.\n"), std::string::npos) << log.infos.str();
        EXPECT_EQ(temp.leftovers(), std::vector<std::string>{});
    }
    for (const char* written : {"out.usda", "out.usdc", "out.usdz"})
        EXPECT_FALSE(std::filesystem::exists(path(written))) << written;
}

// Once the formats are known again, the next export registers and succeeds.
TEST_F(UsdRegistrationFailure, TheNextExportAfterAFailureRegistersAgain)
{
    emptyRegistry();
    qvnx::Asset first;
    makeTriangleAsset(first);
    EXPECT_FALSE(exportLayer(first, "first.usda"));
    EXPECT_FALSE(std::filesystem::exists(path("first.usda")));

    qvnusd::PlugRegistry::instance().restoreBuiltIns();
    log.clear();
    qvnx::Asset second;
    makeTriangleAsset(second);
    ASSERT_TRUE(exportLayer(second, "second.usda")) << log.errors.str();
    EXPECT_NE(log.infos.str().find("Registered 3 plugins.\n"), std::string::npos) << log.infos.str();
    EXPECT_EQ(log.errors.str(), "");
}

} // namespace
} // namespace usd_export_test
