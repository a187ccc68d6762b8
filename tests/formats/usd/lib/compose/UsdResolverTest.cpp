#include "formats/usd/lib/compose/Dependencies.h"
#include "formats/usd/lib/layer/PlugRegistry.h"
#include "formats/usd/lib/layer/Resolver.h"
#include "formats/usd/lib/layer/ZipWriter.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/usd/lib/layer/UsdTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace {

// A scratch folder of layer, texture and package files for the resolver.
class ResolverFiles {
public:
    ResolverFiles() : folder_("usd-resolver") {}

    std::string path(const std::string& name) const { return (folder_.path() / name).string(); }
    std::string write(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        qvntest::writeFile(path(name), text);
        return path(name);
    }
    std::string layer(const std::string& name, const std::string& text) { return write(name, "#usda 1.0\n" + text); }
    std::string fifo(const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        EXPECT_EQ(::mkfifo(path(name).c_str(), 0600), 0) << "cannot make a FIFO";
        return path(name);
    }
    // A package holding the given files of the folder under their own names.
    std::string package(const std::string& name, const std::vector<std::string>& entries)
    {
        std::vector<qvnusd::ZipSource> sources;
        for (const std::string& entry : entries)
            sources.push_back({path(entry), entry});
        EXPECT_TRUE(qvnusd::writeZip(path(name), sources).ok());
        return path(name);
    }

private:
    qvntest::ScratchFolder folder_;
};

std::shared_ptr<qvnusd::Layer> openedLayer(const std::string& path)
{
    std::shared_ptr<qvnusd::Layer> layer;
    const qvn::Result opened = qvnusd::Layer::open(path, layer);
    EXPECT_TRUE(opened.ok()) << opened.messageText();
    return layer;
}

bool listed(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(UsdResolver, PackageRelativePathsSplitAndJoin)
{
    std::string package;
    std::string packaged;
    ASSERT_TRUE(qvnusd::splitPackageRelativePath("a.usdz[b.usdc]", package, packaged));
    EXPECT_EQ(package, "a.usdz");
    EXPECT_EQ(packaged, "b.usdc");
    EXPECT_EQ(qvnusd::joinPackageRelativePath(package, packaged), "a.usdz[b.usdc]");
    ASSERT_TRUE(qvnusd::splitPackageRelativePath("dir/a.usdz[tex/c.png]", package, packaged));
    EXPECT_EQ(package, "dir/a.usdz");
    EXPECT_EQ(packaged, "tex/c.png");
    for (const char* plain : {"a.usdz", "[b.usdc]", "a.usdz[]", "a.usdz[b.usdc"})
        EXPECT_FALSE(qvnusd::splitPackageRelativePath(plain, package, packaged)) << plain;
}

TEST(UsdResolver, OnlyRegularFilesResolve)
{
    ResolverFiles files;
    const std::string root = files.layer("scene/root.usda", "");
    files.write("scene/tex/albedo.png", "png");
    files.write("shared.png", "png");
    files.fifo("scene/pipe.png");
    std::filesystem::create_directories(files.path("scene/folder.png"));
    files.write("inner.png", "png");
    files.layer("b.usda", "");
    files.package("scene/pack.usdz", {"b.usda", "inner.png"});
    const auto layer = openedLayer(root);
    ASSERT_TRUE(layer);

    const struct {
        const char* written;
        std::string expected;
    } cases[] = {
        {"tex/albedo.png", files.path("scene/tex/albedo.png")},
        {"./tex/albedo.png", files.path("scene/./tex/albedo.png")},
        {"../shared.png", files.path("scene/../shared.png")},
        {"tex\\albedo.png", files.path("scene/tex/albedo.png")},
        {"missing.png", ""},
        {"pipe.png", ""},
        {"folder.png", ""},
        {"/dev/null", ""},
        {"pack.usdz[b.usda]", files.path("scene/pack.usdz") + "[b.usda]"},
        {"pack.usdz[absent.png]", ""},
        {"nothing.usdz[b.usda]", ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(qvnusd::resolveAssetPath(*layer, test.written), test.expected) << test.written;
    EXPECT_EQ(qvnusd::resolveAssetPath(*layer, files.path("shared.png")), files.path("shared.png"));

    // A layer read from a package resolves its relative assets inside the package.
    const auto packaged = openedLayer(files.path("scene/pack.usdz") + "[b.usda]");
    ASSERT_TRUE(packaged);
    EXPECT_EQ(qvnusd::resolveAssetPath(*packaged, "inner.png"), files.path("scene/pack.usdz") + "[inner.png]");
    EXPECT_EQ(qvnusd::resolveAssetPath(*packaged, "albedo.png"), "");
}

TEST(UsdDependencies, WalksLayersAndAssetsOnceEach)
{
    ResolverFiles files;
    files.write("tex.png", "png");
    files.write("parts/wood.png", "png");
    files.fifo("pipe.png");
    files.write("inner.png", "png");
    files.layer("b.usda", "def \"B\" { asset inputs:file = @inner.png@ }\n");
    files.package("pack.usdz", {"b.usda", "inner.png"});
    files.layer("sub.usda", "(\n subLayers = [@root.usda@]\n)\ndef \"S\" { asset inputs:file = @tex.png@ }\n");
    files.layer("parts/ref.usda", "def \"R\" (references = @../root.usda@</A>) { asset inputs:file = @wood.png@ }\n");
    files.layer("pay.usda", "def \"P\" {}\n");
    const std::string root = files.layer("root.usda", R"((
    subLayers = [@sub.usda@]
)
def "A" (references = @parts/ref.usda@</R>) {
    asset inputs:file = @tex.png@
    asset inputs:missing = @missing.png@
    asset inputs:pipe = @pipe.png@
}
def "B" (payload = @pay.usda@) {}
def "C" (prepend references = [@pack.usdz[b.usda]@, @absent.usda@]) {}
)");
    qvnusd::LayerDependencies dependencies;
    const qvn::Result walked = qvnusd::computeAllDependencies(root, dependencies);
    ASSERT_TRUE(walked.ok()) << walked.messageText();

    const std::vector<std::string> layers = {root, files.path("sub.usda"), files.path("parts/ref.usda"),
                                             files.path("pay.usda"), files.path("pack.usdz") + "[b.usda]"};
    EXPECT_EQ(dependencies.layers.size(), layers.size());
    for (const std::string& layer : layers)
        EXPECT_TRUE(listed(dependencies.layers, layer)) << layer;
    const std::vector<std::string> assets = {files.path("tex.png"), files.path("parts/wood.png"),
                                             files.path("pack.usdz") + "[inner.png]"};
    EXPECT_EQ(dependencies.assets.size(), assets.size());
    for (const std::string& asset : assets)
        EXPECT_TRUE(listed(dependencies.assets, asset)) << asset;
    EXPECT_EQ(dependencies.unresolved, (std::vector<std::string>{"absent.usda", "missing.png", "pipe.png"}));
}

TEST(UsdDependencies, RootThatIsNoRegularFileFails)
{
    ResolverFiles files;
    qvnusd::LayerDependencies dependencies;
    for (const std::string& path : {files.fifo("root.usda"), files.path("absent.usda"), files.path("")}) {
        const qvn::Result result = qvnusd::computeAllDependencies(path, dependencies);
        EXPECT_FALSE(result.ok()) << path;
        EXPECT_FALSE(result.messageText().empty()) << path;
    }
}

TEST(UsdPlugRegistry, ListsTheBuiltInFormatsAndReadsNoFolder)
{
    ResolverFiles files;
    // Opening this description file for reading would block the test.
    files.fifo("plugins/plugInfo.json");
    qvnusd::PlugRegistry& registry = qvnusd::PlugRegistry::instance();
    EXPECT_EQ(&registry, &qvnusd::PlugRegistry::instance());
    for (const std::string& folder : {std::string("/nonexistent"), files.path("plugins")}) {
        EXPECT_EQ(registry.registerPlugins(folder), 0u) << folder;
        EXPECT_EQ(registry.allPlugins(), (std::vector<std::string>{"usda", "usdc", "usdz"})) << folder;
    }
    registry.setPluginsForTesting({});
    EXPECT_TRUE(registry.allPlugins().empty());
    registry.restoreBuiltIns();
    EXPECT_EQ(registry.allPlugins().size(), 3u);
}

} // namespace
