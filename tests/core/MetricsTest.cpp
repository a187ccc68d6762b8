/*
 * Checks how metrics nodes and lists store values and how a list is written as JSON. Nodes and
 * lists are handles that ignore calls until create has given them content. A list takes copies of
 * the nodes appended to it and writes them to a file, which the tests read back as raw text or
 * through a JSON parser. The fixture supplies a file path per test and removes the file
 * afterwards.
 */
#include "core/Metrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run in parallel from writing the same
        // file.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::path(::testing::TempDir()) /
               ("qvn_metrics_" + std::to_string(getpid()) + "_" + test->name() + ".json");
    }
    // Removing a file that does not exist is no error, so tests that write nothing can end here
    // too.
    void TearDown() override { std::filesystem::remove(path); }

    std::string written() const
    {
        // Binary mode keeps the line ends as they were written, which the byte-for-byte
        // comparisons need. A missing file gives an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Writes a list holding the one node and returns the file's text.
    std::string writeOne(const qvn::Metrics& node, const std::string& id = "x")
    {
        qvn::MetricsList list = qvn::MetricsList::create();
        list.append(node);
        // A fatal assertion would need a function returning void, so this one lets the test go on
        // and the text comparison fail as well.
        EXPECT_TRUE(list.writeJson(path.string(), id));
        return written();
    }

    std::filesystem::path path;
};

} // namespace

TEST_F(MetricsTest, WritesTheDocumentedLayoutByteForByte)
{
    qvn::MetricsList list = qvn::MetricsList::create();
    qvn::Metrics command = qvn::Metrics::create();
    command.setType("import");
    command.setReal("t", 0.25);
    list.append(command);
    // The list holds its own copy, so the node can go before the file is written.
    command.destroy();

    qvn::Metrics global = qvn::Metrics::create();
    global.setType("global");
    global.setInteger("processID", 42);
    global.setReal("t", 1.5);
    list.append(global);

    ASSERT_TRUE(list.writeJson(path.string(), "output"));
    // The real number t comes before the integer processID although it was set later: values are
    // written by group, not in the order of the calls. Real numbers get six decimals.
    EXPECT_EQ(written(), "{\n"
                         "    \"ID\" : \"output\",\n"
                         "    \"results\" : [\n"
                         "    {\n"
                         "        \"type\" : \"import\",\n"
                         "        \"t\" : 0.250000\n"
                         "    },\n"
                         "    {\n"
                         "        \"type\" : \"global\",\n"
                         "        \"t\" : 1.500000,\n"
                         "        \"processID\" : 42\n"
                         "    }\n"
                         "    ]\n"
                         "}\n");
}

TEST_F(MetricsTest, EmptyListWritesOnlyTheFrame)
{
    qvn::MetricsList list = qvn::MetricsList::create();
    ASSERT_TRUE(list.writeJson(path.string(), "run"));
    // The blank line between the brackets belongs to the expected text of an empty list.
    EXPECT_EQ(written(), "{\n    \"ID\" : \"run\",\n    \"results\" : [\n\n    ]\n}\n");
}

TEST_F(MetricsTest, ValueGroupsOrderAndChildren)
{
    qvn::Metrics node = qvn::Metrics::create();
    node.setType("compact");
    node.setString("file", "out.glb");
    // The name t is used for an integer and for a real number, and both are written because each
    // group keeps its own names. Within the real numbers the second call replaces 1.0 with 2.0.
    node.setInteger("t", 7);
    node.setReal("t", 1.0);
    node.setReal("t", 2.0);
    node.setReal("b", 0.5);
    node.setReal("B", 0.5);
    // The largest 64-bit value shows that integers do not pass through a double, which would round
    // it up to 18446744073709551616.
    node.setInteger("big", 18446744073709551615ull);

    qvn::Metrics child = qvn::Metrics::create();
    child.setType("remesh");
    child.setReal("t", 0.125);
    node.addChild(child);
    // An empty handle adds no child, so the expected text has a single one.
    node.addChild(qvn::Metrics());

    // The groups follow each other as real numbers, integers, strings and children. Names within a
    // group are sorted by byte value, which puts B before b and both before t.
    EXPECT_EQ(writeOne(node), "{\n"
                              "    \"ID\" : \"x\",\n"
                              "    \"results\" : [\n"
                              "    {\n"
                              "        \"type\" : \"compact\",\n"
                              "        \"B\" : 0.500000,\n"
                              "        \"b\" : 0.500000,\n"
                              "        \"t\" : 2.000000,\n"
                              "        \"big\" : 18446744073709551615,\n"
                              "        \"t\" : 7,\n"
                              "        \"file\" : \"out.glb\",\n"
                              "        \"children\" : [\n"
                              "        {\n"
                              "            \"type\" : \"remesh\",\n"
                              "            \"t\" : 0.125000\n"
                              "        }\n"
                              "        ]\n"
                              "    }\n"
                              "    ]\n"
                              "}\n");
}

TEST_F(MetricsTest, TextsAndNamesAreEscaped)
{
    qvn::Metrics node = qvn::Metrics::create();
    node.setType("im\\port");
    node.setString("file", "C:\\a\\b");
    node.setString("mesh \"a\"", "say \"hi\"\n\t\x01");
    const std::string text = writeOne(node, "id\"\\");
    // Backslashes in this string value become slashes, whereas those in the type and the ID are
    // kept and escaped.
    EXPECT_NE(text.find("\"file\" : \"C:/a/b\""), std::string::npos);
    EXPECT_NE(text.find("\"type\" : \"im\\\\port\""), std::string::npos);
    EXPECT_NE(text.find("\"say \\\"hi\\\"\\u000a\\u0009\\u0001\""), std::string::npos);

    // Parsing proves that the escaped text is valid JSON and gives back the original names and
    // values, apart from the slashes in the file name.
    const nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["ID"], "id\"\\");
    const nlohmann::json& result = parsed["results"].at(0);
    EXPECT_EQ(result.size(), 3u) << "an escaped name must not forge extra fields";
    EXPECT_EQ(result["type"], "im\\port");
    EXPECT_EQ(result["file"], "C:/a/b");
    EXPECT_EQ(result["mesh \"a\""], "say \"hi\"\n\t\x01");
}

TEST_F(MetricsTest, HandlesCopyMoveAndIgnoreEmptiness)
{
    // A default-constructed handle has no node: setting a value has no effect, and reading one
    // gives 0.
    qvn::Metrics empty;
    empty.setReal("t", 1);
    empty.setType("x");
    EXPECT_EQ(empty.getReal("t"), 0.0);
    EXPECT_EQ(empty.getInteger("n"), 0u);

    qvn::Metrics node = qvn::Metrics::create();
    node.setReal("t", 1.5);
    node.setInteger("n", 3);
    EXPECT_EQ(node.getReal("t"), 1.5);
    EXPECT_EQ(node.getInteger("n"), 3u);
    EXPECT_EQ(node.getReal("missing"), 0.0);
    EXPECT_EQ(node.getInteger("t"), 0u) << "the value groups are separate";

    // A copy owns its own subtree; release moves the node out.
    qvn::Metrics copy = node;
    // Changing the original after the copy was made shows that the two share no values.
    node.setReal("t", 9);
    EXPECT_EQ(copy.getReal("t"), 1.5);
    qvn::Metrics moved = node.release();
    EXPECT_TRUE(node.empty());
    EXPECT_EQ(moved.getReal("t"), 9.0);

    // A node may be added under itself; the child is the node as it was.
    moved.addChild(moved);
    // The first call added a child without children. This one copies the node including that
    // child, so children[1] has one child of its own.
    moved.addChild(moved);
    ASSERT_EQ(moved.node()->children.size(), 2u);
    EXPECT_EQ(moved.node()->children[1].children.size(), 1u);

    // Empty lists write nothing; a list copies the node it is given.
    qvn::MetricsList none;
    // This list was not made with create, so the append is ignored and the write fails without
    // leaving a file.
    none.append(moved);
    EXPECT_FALSE(none.writeJson(path.string(), "x"));
    EXPECT_FALSE(std::filesystem::exists(path));

    qvn::MetricsList list = qvn::MetricsList::create();
    list.append(empty);
    list.append(copy);
    // With the node destroyed before the write, the 1.5 in the file can come only from the list's
    // copy.
    copy.destroy();
    ASSERT_TRUE(list.writeJson(path.string(), "x"));
    EXPECT_NE(written().find("\"t\" : 1.500000"), std::string::npos);
    list.destroy();
    EXPECT_TRUE(list.empty());
}

TEST_F(MetricsTest, UnwritableFileFailsQuietly)
{
    qvn::MetricsList list = qvn::MetricsList::create();
    // Both streams are captured around the call because the false result has to be the sole sign
    // of the failure.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Nothing has been created at path, so the folders leading to this file are missing and it
    // cannot be opened.
    EXPECT_FALSE(list.writeJson((path / "missing" / "m.json").string(), "x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
