#include "tests/formats/usdexport/UsdExportTestSupport.h"
#include "tests/formats/usdexport/UsdTempFolderSupport.h"

namespace usd_export_test {
namespace {

// Networks that cannot be written: the layer export fails after its working folder was made.
class RefusingNetworks : public qvnx::IUsdMaterialNetworks {
public:
    bool writePreviewSurfaceNetwork(const qvnx::UsdNetworkRequest&) override { return false; }
    bool writeAdobeStandardNetwork(const qvnx::UsdNetworkRequest&) override { return false; }
};

class UsdzTempFolder : public UsdExportFixture {
protected:
    std::vector<std::string> exportFolderFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / "export"))
            files.push_back(entry.path().filename().string());
        return files;
    }

    RedirectedTempFolder temp{scratch.path() / "tmp"};
};

// The package is put together in a private folder below the system's temporary folder; that
// folder and the layer in it are gone afterwards, whether the package was written or not.
TEST_F(UsdzTempFolder, ThePrivateFolderIsGoneAfterEveryOutcome)
{
    RefusingNetworks refusing;
    struct Case {
        const char* name;
        std::string package;
        qvnx::IUsdMaterialNetworks* networks;
        bool written;
    };
    std::filesystem::create_directories(scratch.path() / "export");
    const Case cases[] = {
        {"written", path("export/out.usdz"), &networks, true},
        {"package cannot be saved", "/dev/full", &networks, false},
        {"networks fail", path("export/failed.usdz"), &refusing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvnx::Asset asset;
        makeTriangleAsset(asset);
        EXPECT_EQ(qvnx::writeUsdz(asset, c.package, usdEntry("usdz"), *c.networks), c.written) << log.errors.str();
        EXPECT_TRUE(temp.wasUsed());
        EXPECT_EQ(temp.leftovers(), std::vector<std::string>{});
    }
    EXPECT_EQ(exportFolderFiles(), std::vector<std::string>{"out.usdz"});
}

} // namespace
} // namespace usd_export_test
