#include "tests/docs/reference/ConfigurationReference.h"
#include "tests/core/TestFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The committed page is what the program's schemas and defaults give; a settings change that
// is not followed by scripts/configuration-doc fails here, naming the first line that differs.
TEST(ConfigurationReference, MatchesTheProgram)
{
    const std::string committed = qvntest::readFile(std::string(qvntest::sourceDir()) + "/docs/configuration.md");
    const std::string generated = qvntest::configurationReference();
    if (committed == generated)
        return;
    std::istringstream a(committed);
    std::istringstream b(generated);
    std::string lineA;
    std::string lineB;
    int line = 1;
    while (std::getline(a, lineA) && std::getline(b, lineB) && lineA == lineB)
        ++line;
    FAIL() << "docs/configuration.md differs from the program's schemas and defaults at line " << line
           << " (committed: \"" << lineA << "\", generated: \"" << lineB
           << "\"); run scripts/configuration-doc and commit the result.";
}

// Every key of the schemas has its row, in schema order, with the built-in defaults and the
// default alternative of a choice taken from the settings records.
TEST(ConfigurationReference, ListsKeysWithDefaultsInSchemaOrder)
{
    const std::string page = qvntest::configurationReference();
    const auto at = [&](const std::string& text) { return page.find(text); };
    for (const char* row : {
             "| `import.general.rotateZUp` | boolean | `false` |",
             "| `export` | array of object | (required) | at least 1 item |",
             "| `export[].format` | choice of one: `gltf`, ",
             "| `modifier.filesize.maxMegabytesOnDisk` | number | (required) |",
             "| `imageWidth` | integer | `1024` | 1 to 16384 |",
             "| `output` | choice of one: `singleImage`, `turntable` | `singleImage` |",
             "| `maxConcurrentThreads` | integer | `0` |",
             "| `streams.progress` | string | `\"none\"` |",
         })
        EXPECT_NE(at(row), std::string::npos) << row;
    EXPECT_LT(at("## Processing"), at("### `import`"));
    EXPECT_LT(at("### `import`"), at("### `sceneGraphFlattening`"));
    EXPECT_LT(at("### `modifier`"), at("### `export`"));
    EXPECT_LT(at("### `export`"), at("## Rendering"));
    EXPECT_LT(at("## Rendering"), at("## System"));
}

} // namespace
