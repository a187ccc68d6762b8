/*
 * Fixes the rules of two steps on the way from configuration files to settings: mergeJson lays a
 * later JSON value over an earlier one, and readConfigFiles appends the raw text of named files to
 * a list. The merge rules stand in a table whose rows are parsed, merged and compared in
 * serialised form. The reading rules are tried on real files in a scratch folder, including what
 * the list holds after a failure.
 */
#include "config/ConfigDocuments.h"

#include "config/json/Json.h"
#include "config/json/Writer.h"

#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvnio::json::parse;
using qvnio::json::toCompactString;
using qvnx::settings::mergeJson;
using qvnx::settings::readConfigFiles;

TEST(MergeJsonTest, FollowsTheMergeRules)
{
    // The expected text is compared as a string, so it must be spelled as toCompactString writes
    // it: without spaces and with the keys in its order. In the nested "d" row, new therefore
    // stands between keep and t.
    struct Case {
        const char* base;
        const char* over;
        const char* merged;
    } cases[] = {
        // export lists concatenate, at any depth; other arrays are replaced
        {R"({"export":[{"a":1}]})", R"({"export":[{"b":2}]})", R"({"export":[{"a":1},{"b":2}]})"},
        {R"({"x":{"export":[1]}})", R"({"x":{"export":[2,3]}})", R"({"x":{"export":[1,2,3]}})"},
        {R"({"export":[1]})", R"({"export":[]})", R"({"export":[1]})"},
        {R"({"export":[1]})", R"({"export":{"a":1}})", R"({"export":[1]})"},
        {R"({"export":{"a":1}})", R"({"export":{"b":2}})", R"({"export":{"a":1,"b":2}})"},
        {R"({"color":[1,1,1,1]})", R"({"color":[0,0]})", R"({"color":[0,0]})"},
        {R"({"c":{"a":1}})", R"({"c":[5]})", R"({"c":[5]})"},
        {"[1,2]", "[3]", "[1,2,3]"},
        // the type rule: 5, -5 and 5.0 are three types
        {R"({"percentage":50})", R"({"percentage":50.5})", R"({"percentage":50})"},
        {R"({"p":3})", R"({"p":-1})", R"({"p":3})"},
        {R"({"p":3})", R"({"p":80})", R"({"p":80})"},
        {R"({"p":-3})", R"({"p":-8})", R"({"p":-8})"},
        {R"({"p":1.5})", R"({"p":2.5})", R"({"p":2.5})"},
        {R"({"p":"a"})", R"({"p":1})", R"({"p":"a"})"},
        {R"({"p":{"a":1}})", R"({"p":null})", R"({"p":{"a":1}})"},
        {R"({"p":null})", R"({"p":null})", R"({"p":null})"},
        {R"({"p":true})", R"({"p":false})", R"({"p":false})"},
        {R"({"p":0})", R"({"p":true})", R"({"p":0})"},
        // empty values keep the base; an empty base takes over
        {R"({"a":{"b":1}})", R"({"a":{}})", R"({"a":{"b":1}})"},
        {"[1]", "[]", "[1]"},
        {R"({"a":1})", "[]", R"({"a":1})"},
        // ...but a member's array, even an empty one, is taken whole before emptiness counts
        {R"({"a":[1]})", R"({"a":[]})", R"({"a":[]})"},
        {R"({"a":"x"})", R"({"a":""})", R"({"a":"x"})"},
        {R"({"a":{}})", R"({"a":5})", R"({"a":5})"},
        {R"({"a":""})", R"({"a":[1]})", R"({"a":[1]})"},
        {"{}", "[1]", "[1]"},
        {R"({"a":1})", "{}", R"({"a":1})"},
        {R"({"a":1})", "7", R"({"a":1})"},
        // objects merge key by key, at every depth
        {R"({"d":{"keep":1,"t":{"x":1,"y":2}}})", R"({"d":{"t":{"y":3},"new":true}})",
         R"({"d":{"keep":1,"new":true,"t":{"x":1,"y":3}}})"},
        {R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})"},
    };
    for (const Case& c : cases) {
        const auto base = parse(c.base);
        const auto over = parse(c.over);
        EXPECT_EQ(toCompactString(mergeJson(base, over)), c.merged) << c.base << " + " << c.over;
        // Parsing the inputs again shows that the merge left both arguments unchanged.
        EXPECT_EQ(base, parse(c.base));
        EXPECT_EQ(over, parse(c.over));
    }
}

TEST(ReadConfigFilesTest, ReadsEachFileWholeUntilOneCannotBeOpened)
{
    qvntest::ScratchFolder scratch("qvn-config-files");
    const auto dir = scratch.path();
    // The length 16 is passed because of the NUL after the closing brace: built from the pointer
    // alone, the string would end there after 10 characters.
    const std::string bytes("{\r\n\"a\": 1}\0tail\n", 16);
    qvntest::writeFile(dir / "a.json", bytes);
    qvntest::writeFile(dir / "empty.json", "");
    qvntest::writeFile(dir / "b.json", "{}");

    // The entry already in the list must survive, since the texts are appended; a file of no bytes
    // counts as read and adds an empty text.
    std::vector<std::string> texts{"earlier"};
    EXPECT_TRUE(readConfigFiles({dir / "a.json", dir / "empty.json"}, texts).ok());
    EXPECT_EQ(texts, (std::vector<std::string>{"earlier", bytes, ""}));

    texts.clear();
    // The empty name fails, so the text of a.json stays in the list and b.json is not reached
    // although it exists.
    const auto failed = readConfigFiles({dir / "a.json", "", dir / "b.json"}, texts);
    EXPECT_EQ(failed.code(), qvn::Result::kFailure);
    EXPECT_EQ(failed.messageText(), "Could not open configuration file: ");
    EXPECT_EQ(texts, std::vector<std::string>{bytes});

    // On Linux a directory can be opened as an input stream and fails only on reading, so it is
    // tried beside a name with no file behind it.
    for (const std::string& name : {std::string("x.json"), dir.string()}) {
        texts.clear();
        EXPECT_EQ(readConfigFiles({name}, texts).messageText(), "Could not open configuration file: " + name);
        EXPECT_TRUE(texts.empty());
    }
    EXPECT_TRUE(readConfigFiles({}, texts).ok());
}

} // namespace
