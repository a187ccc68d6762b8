// The configuration and cache commands and the stand-ins of later commands, in process.
#include "app/AssetStack.h"
#include "app/CacheCommand.h"
#include "app/CompactCommand.h"
#include "app/ConfigCommands.h"
#include "app/ImportCommand.h"
#include "app/InfoCommands.h"
#include "app/OutputPaths.h"
#include "app/RenderCommand.h"
#include "asset/Asset.h"
#include "config/EffectiveConfig.h"
#include "formats/FormatRegistry.h"
#include "settings/ParameterDocumentation.h"
#include "tests/app/LogCapture.h"
#include "tests/core/TestFolder.h"
#include "tests/settings/DefaultProfile.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs the command objects directly in the test process and compares their result codes, messages,
// log text and written files. The fixture supplies a scratch folder, captured log streams, a guard
// holding fake settings access and a metrics node to pass to execute. The asset stack is shared
// global state, so teardown empties it and an asset pushed by one test cannot reach the next. The
// failure cases depend on that stack being empty when they start.
class CommandsTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body. With an empty path the files below would land in
    // the working directory instead.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    void TearDown() override { qvnx::clearAssetStack(); }

    qvntest::ScratchFolder scratch{"qvn-commands-test"};
    // Initialised from scratch, so it has to stay declared after it: members are built in
    // declaration order.
    const fs::path& dir = scratch.path();
    qvntest::LogCapture log;
    qvn::Service<qvnx::ISettingsAccess>::Guard guard{std::make_shared<qvntest::FakeSettingsAccess>()};
    qvn::Metrics node = qvn::Metrics::create();
};

} // namespace

TEST_F(CommandsTest, ConfigureHooks)
{
    qvntest::writeFile(dir / "a.json", "text of a.json");
    qvntest::writeFile(dir / "b.json", "text of b.json");
    std::vector<std::string> texts;
    // Both paths go in as one comma-separated string, and their texts come back in the order of
    // the names.
    EXPECT_TRUE(
        qvnx::LoadConfigCommand((dir / "a.json").string() + "," + (dir / "b.json").string()).configure(texts).ok());
    EXPECT_EQ(texts, (std::vector<std::string>{"text of a.json", "text of b.json"}));

    // The refused command leaves the texts gathered above alone, so the vector still holds two.
    qvn::Result set = qvnx::SetSettingCommand("key", "value").configure(texts);
    EXPECT_EQ(set.code(), 4);
    EXPECT_EQ(set.messageText(), "Not Implemented");
    EXPECT_EQ(texts.size(), 2u);
}

TEST_F(CommandsTest, WriteConfigCreatesTheFolder)
{
    // Neither sub nor dir exists yet, so success means that execute created both parents.
    const std::string path = (dir / "sub" / "dir" / "c.json").string();
    qvnx::WriteConfigCommand command(path);
    EXPECT_EQ(command.name(), "writeConfig");
    EXPECT_TRUE(command.execute(node).ok());
    // The expected text is generated here rather than stored, so the test holds when the defaults
    // change.
    std::ostringstream effective;
    qvnx::settings::writeProcessorConfig(effective);
    EXPECT_EQ(qvntest::readFile(path), effective.str());
    EXPECT_NE(log.info.str().find("Writing config to file \"" + path + "\".\n"), std::string::npos);

    // A folder in the way of the file: the failure goes to the caller, nothing is printed.
    qvn::Result failed = qvnx::WriteConfigCommand(dir.string()).execute(node);
    EXPECT_EQ(failed.code(), 4);
    EXPECT_EQ(failed.messageText(), "Failed to open file \"" + dir.string() + "\" for writing config.");
    EXPECT_EQ(log.err.str(), "");
}

TEST_F(CommandsTest, WriteConfigMetadataWritesTheDocumentation)
{
    const std::string path = (dir / "m.json").string();
    parametertest::ensureDefaultProfile();
    qvnx::WriteConfigMetadataCommand command(path);
    EXPECT_EQ(command.name(), "writeConfigMetadata");
    // Without an argument the path falls back to a fixed name. The object is not executed, so
    // nothing is written there.
    EXPECT_EQ(qvnx::WriteConfigMetadataCommand().path(), "qvn_metadata_config.json");
    EXPECT_TRUE(command.execute(node).ok());
    EXPECT_EQ(log.info.str(), "Writing config metadata to file \"" + path + "\".\n");
    EXPECT_EQ(qvntest::readFile(path), qvnx::parameters::writeConfigMetadata());
}

TEST_F(CommandsTest, WriteCacheNeedsAnAssetAndNamesTheFileByTheFormat)
{
    const std::string path = (dir / "out" / "name.bin").string();
    qvnx::WriteCacheCommand command(path);
    // The reported output is the path as given, although execute writes name.qvncache for it.
    std::vector<std::string> outputs;
    command.outputFiles(outputs);
    EXPECT_EQ(outputs, std::vector<std::string>{path});

    qvn::Result empty = command.execute(node);
    EXPECT_EQ(empty.code(), 4);
    EXPECT_EQ(empty.messageText(), "Unable to save file: no asset available to save!");

    // The cache format keeps the folder and stem and puts its own extension on the file.
    qvnx::initFileFormats();
    // The same command object that failed above now succeeds: it looks at the stack when it
    // executes, not when it is constructed.
    qvnx::assetStack.push_back(std::make_shared<qvnx::Asset>());
    EXPECT_TRUE(command.execute(node).ok());
    EXPECT_NE(log.info.str().find("Saving asset to cache file \"" + path + "\".\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "name.qvncache"));
    EXPECT_FALSE(fs::exists(dir / "out" / "name.bin"));
}

TEST_F(CommandsTest, OutputPathParts)
{
    // The extension starts at the last dot and keeps it, so archive.tar.gz splits into archive.tar
    // and .gz. A path without a folder gives an empty folder, not a dot.
    const struct {
        const char* path;
        const char* folder;
        const char* stem;
        const char* extension;
    } cases[] = {
        {"out/name.bin", "out", "name", ".bin"},
        {"input.qvncache", "", "input", ".qvncache"},
        {"a/b/archive.tar.gz", "a/b", "archive.tar", ".gz"},
        {"plain", "", "plain", ""},
    };
    for (const auto& c : cases) {
        const qvnx::OutputPathParts parts = qvnx::splitOutputPath(c.path);
        EXPECT_EQ(parts.folder, c.folder) << c.path;
        EXPECT_EQ(parts.stem, c.stem) << c.path;
        EXPECT_EQ(parts.extension, c.extension) << c.path;
    }
}

TEST_F(CommandsTest, CommandsFailWithoutTheirInput)
{
    qvnx::LoadFileCommand import("a.stl");
    qvnx::initFileFormats();
    qvnx::WriteInfoCommand writeInfo("qvn_info.json");
    qvnx::PrintInfoCommand printInfo;
    qvnx::RenderCommand render("r.json", "output");
    qvnx::MakeCompactCMD compact("output", "a.stl");
    // The table holds base pointers to the locals above, so one loop can run five command types.
    const struct {
        qvnx::VRAXCommand* command;
        const char* name;
        const char* message;
    } cases[] = {
        {&import, "import", "Reading file failed for unknown reason."},
        {&writeInfo, "writeInfo", "Unable to write mesh info: no mesh available!"},
        {&printInfo, "printInfo", "Unable to print mesh info: no mesh available!"},
        {&render, "render", "Unable to render image: no asset available to render!"},
        {&compact, "compact", "Unable to compact asset: no asset given."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command->name(), c.name);
        const qvn::Result result = c.command->execute(node);
        EXPECT_EQ(result.code(), 4) << c.name;
        EXPECT_EQ(result.messageText(), c.message) << c.name;
    }
    // The input name comes from the constructor argument and is still reported after the failed
    // execute.
    std::vector<std::string> inputs;
    import.inputFiles(inputs);
    EXPECT_EQ(inputs, std::vector<std::string>{"a.stl"});
}
