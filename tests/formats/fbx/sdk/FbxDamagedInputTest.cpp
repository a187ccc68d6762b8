#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include "core/ProcessFacts.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>

namespace fbx_sdk_test {
namespace {

using qvnfbx::Element;

// Offsets in a 7700 file whose first record is "A" with one array value.
constexpr std::size_t kFirstRecord = 27;
constexpr std::size_t kArrayCount = kFirstRecord + 25 + 1 + 1;
constexpr std::size_t kArrayEncoding = kArrayCount + 4;
constexpr std::size_t kArrayLength = kArrayCount + 8;

std::vector<std::uint8_t> fileWithArray(std::size_t count)
{
    Element tree;
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<double>(i) * 1.25;
    tree.add("A", {values});
    tree.add("B", {std::string("after")});
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(qvnfbx::writeBinaryTree(tree, bytes).ok());
    return bytes;
}

template <typename T>
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(T));
    return bytes;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Records "N" nested `depth` deep, each list closed by a zero record.
std::vector<std::uint8_t> nestedRecords(std::size_t depth)
{
    std::vector<std::uint8_t> bytes = cut(fileWithArray(1), kFirstRecord);
    constexpr std::uint64_t kLevel = 25 + 1 + 25;
    for (std::size_t i = 0; i < depth; ++i) {
        const std::uint64_t end = bytes.size() + kLevel * (depth - i);
        const std::size_t at = bytes.size();
        bytes.resize(at + 26, 0);
        std::memcpy(bytes.data() + at, &end, 8);
        bytes[at + 24] = 1;
        bytes[at + 25] = 'N';
    }
    bytes.resize(bytes.size() + 25 * (depth + 1), 0);
    return bytes;
}

// A parent record "P" with a child "C", then a record "Q"; the child's end offset is moved.
std::vector<std::uint8_t> childEndingPastItsParent()
{
    Element tree;
    tree.add("P").add("C", {std::int32_t{1}});
    tree.add("Q", {std::int32_t{2}});
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(qvnfbx::writeBinaryTree(tree, bytes).ok());
    std::uint64_t parentEnd = 0;
    std::memcpy(&parentEnd, bytes.data() + kFirstRecord, 8);
    return patched(bytes, kFirstRecord + 26, parentEnd + 5);
}

// A parent record "P" with the children "C" and "D"; the header of "C" is zeroed, so that the
// list seems to end before "D".
std::vector<std::uint8_t> zeroRecordBeforeTheLastChild()
{
    Element tree;
    Element& parent = tree.add("P");
    parent.add("C", {std::int32_t{1}});
    parent.add("D", {std::int32_t{2}});
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(qvnfbx::writeBinaryTree(tree, bytes).ok());
    std::fill_n(bytes.begin() + kFirstRecord + 25 + 1, 25, std::uint8_t{0});
    return bytes;
}

std::string asciiFile(const std::string& body) { return "; FBX 7.4.0 project file\n" + body; }

struct DamagedCase {
    const char* what;
    std::function<std::vector<std::uint8_t>()> bytes;
};

TEST(FbxDamagedInput, EveryDamageIsAFailureWithAStatusText)
{
    const std::vector<std::uint8_t> raw = fileWithArray(100);    // 100 doubles, stored raw
    const std::vector<std::uint8_t> packed = fileWithArray(200); // 200 doubles, zlib
    std::uint32_t packedLength = 0;
    std::memcpy(&packedLength, packed.data() + kArrayLength, 4);
    const DamagedCase cases[] = {
        {"cut inside the file header", [&] { return cut(raw, 20); }},
        {"cut right after the file header", [&] { return cut(raw, kFirstRecord); }},
        {"header followed by the closing zero record only",
         [&] {
             std::vector<std::uint8_t> bytes = cut(raw, kFirstRecord);
             bytes.resize(bytes.size() + 25, 0);
             return bytes;
         }},
        {"cut inside a record header", [&] { return cut(raw, kFirstRecord + 10); }},
        {"cut inside a record's properties", [&] { return cut(raw, kArrayCount + 2); }},
        {"cut inside an array", [&] { return cut(raw, kArrayLength + 4 + 300); }},
        {"raw array count larger than its data", [&] { return patched(raw, kArrayCount, std::uint32_t{0x7fffffff}); }},
        {"array length larger than the file", [&] { return patched(raw, kArrayLength, std::uint32_t{0x7ffffff0}); }},
        {"unknown array encoding", [&] { return patched(raw, kArrayEncoding, std::uint32_t{2}); }},
        {"zlib stream shorter than count x size", [&] { return patched(packed, kArrayCount, std::uint32_t{201}); }},
        {"zlib stream longer than count x size", [&] { return patched(packed, kArrayCount, std::uint32_t{199}); }},
        {"zlib count beyond the memory budget",
         [&] { return patched(packed, kArrayCount, std::uint32_t{0xffffffff}); }},
        {"zlib data that is not a zlib stream",
         [&] { return patched(packed, kArrayLength + 4, std::uint64_t{0x0123456789abcdef}); }},
        {"end offset pointing backwards", [&] { return patched(raw, kFirstRecord, std::uint64_t{20}); }},
        {"end offset past the end of the file", [&] { return patched(raw, kFirstRecord, std::uint64_t{1} << 40); }},
        {"child ending past its parent", [&] { return childEndingPastItsParent(); }},
        {"zero record before the last child", [&] { return zeroRecordBeforeTheLastChild(); }},
        {"property count larger than the property list",
         [&] { return patched(raw, kFirstRecord + 8, std::uint64_t{1} << 33); }},
        {"unknown property type", [&] { return patched(raw, kArrayCount - 1, 'Z'); }},
        {"10,000 nested records", [&] { return nestedRecords(10000); }},
        {"header NULs turned into blanks",
         [&] {
             std::vector<std::uint8_t> bytes = raw;
             bytes[20] = ' ';
             bytes[22] = ' ';
             return bytes;
         }},
        {"unsupported binary version", [&] { return patched(raw, 23, std::uint32_t{5800}); }},
        {"binary version beyond the newest", [&] { return patched(raw, 23, std::uint32_t{7800}); }},
        {"ASCII comment lines without records",
         [] { return bytesOf(asciiFile("; ----------------------------------------------------\n")); }},
        {"ASCII unterminated string", [] { return bytesOf(asciiFile("Creator: \"qvne\nA: 1\n")); }},
        {"ASCII array count larger than its items",
         [] { return bytesOf(asciiFile("Vertices: *5 {\n\ta: 1,2,3\n}\n")); }},
        {"ASCII array count far beyond the text",
         [] { return bytesOf(asciiFile("Vertices: *99999999999 {\n\ta: 1\n}\n")); }},
        {"ASCII array with more items than its count",
         [] { return bytesOf(asciiFile("Vertices: *1 {\n\ta: 1,2\n}\n")); }},
        {"ASCII content fragment that is not base64",
         [] { return bytesOf(asciiFile("Content: , \"Zm9v\", \"Zm!v\"\n")); }},
        {"ASCII record without its closing brace", [] { return bytesOf(asciiFile("A: 1 {\n\tB: 2\n")); }},
        {"ASCII character that is no value", [] { return bytesOf(asciiFile("A: #1\n")); }},
        {"ASCII integer out of range", [] { return bytesOf(asciiFile("A: 99999999999999999999\n")); }},
        {"ASCII 10,000 nested records",
         [] {
             std::string text = asciiFile("");
             for (int i = 0; i < 10000; ++i)
                 text += "N: {\n";
             return bytesOf(text);
         }},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes = c.bytes();
        Element tree;
        qvnfbx::TreeReadResult info;
        qvnfbx::ReadOptions options;
        options.memoryBudget = 1 << 20;
        const qvn::Result read = qvnfbx::readTree(bytes, tree, info, options);
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.code(), qvn::Result::kFailure);
        EXPECT_FALSE(read.messageText().empty());
        EXPECT_TRUE(tree.children.empty()) << "a failed read leaves no partial tree";
    }
}

TEST(FbxDamagedInput, RandomlyDamagedFilesNeverCrashOrReadPastTheirEnd)
{
    // Under the sanitizers, a read past the buffer or an unchecked count aborts the test.
    std::vector<std::uint8_t> binary;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(everyTypeTree(), binary).ok());
    std::vector<std::uint8_t> ascii = bytesOf(qvnfbx::writeAsciiTree(everyTypeTree()));
    std::mt19937 random(69);
    for (const std::vector<std::uint8_t>* original : {&binary, &ascii}) {
        for (int round = 0; round < 600; ++round) {
            std::vector<std::uint8_t> bytes = *original;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) {
                // Keep the header so that the damage reaches the records.
                const std::size_t at = 27 + random() % (bytes.size() - 27);
                bytes[at] = static_cast<std::uint8_t>(random());
            }
            if (round % 5 == 0)
                bytes.resize(27 + random() % (bytes.size() - 27));
            Element tree;
            qvnfbx::TreeReadResult info;
            qvnfbx::ReadOptions options;
            options.memoryBudget = 8 << 20;
            const qvn::Result read = qvnfbx::readTree(bytes, tree, info, options);
            if (!read.ok()) {
                EXPECT_FALSE(read.messageText().empty());
                EXPECT_TRUE(tree.children.empty());
            }
        }
    }
}

TEST(FbxDamagedInput, TheUndamagedFixturesRead)
{
    // The table above damages these files; undamaged, they read.
    for (const std::size_t count : {100u, 200u}) {
        Element tree;
        qvnfbx::TreeReadResult info;
        const qvn::Result read = qvnfbx::readTree(fileWithArray(count), tree, info);
        ASSERT_TRUE(read.ok()) << read.messageText();
        EXPECT_EQ(qvnfbx::elementCount(tree.children.at(0).values.at(0)), count);
    }
    Element tree;
    qvnfbx::TreeReadResult info;
    EXPECT_TRUE(qvnfbx::readTree(nestedRecords(qvnfbx::kMaxNestingDepth), tree, info).ok());
}

// Large files inflate their compressed arrays several at a time: the tree is the same on one
// thread and on four, and damage in the last array still fails the whole read.
TEST(FbxDamagedInput, ArraysInflatedTogetherMatchAndFailAsOne)
{
    Element written;
    const char* names[] = {"A", "B", "C", "D"};
    for (int r = 0; r < 4; ++r) {
        std::vector<double> values(100000);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<double>(i % 977) * (r + 1);
        written.add(names[r], {values});
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(written, bytes).ok());
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        qvn::setThreadCount(threads);
        Element tree;
        qvnfbx::TreeReadResult info;
        const qvn::Result read = qvnfbx::readTree(bytes, tree, info);
        ASSERT_TRUE(read.ok()) << read.messageText();
        ASSERT_EQ(tree.children.size(), 4u);
        for (std::size_t r = 0; r < 4; ++r)
            EXPECT_EQ(tree.children[r].values, written.children[r].values) << names[r];
    }
    // The records follow one another through their end offsets; damage the last one's data.
    std::size_t record = kFirstRecord;
    for (int r = 0; r < 3; ++r) {
        std::uint64_t end = 0;
        std::memcpy(&end, bytes.data() + record, 8);
        record = static_cast<std::size_t>(end);
    }
    const std::vector<std::uint8_t> damaged =
        patched(bytes, record + 25 + 1 + 1 + 12 + 4, std::uint64_t{0x0123456789abcdef});
    Element tree;
    qvnfbx::TreeReadResult info;
    const qvn::Result read = qvnfbx::readTree(damaged, tree, info);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.messageText(), "compressed array does not inflate to its count");
    EXPECT_TRUE(tree.children.empty());
    qvn::setThreadCount(0);
}

TEST(FbxDamagedInput, MemoryBudgetCountsEveryArrayAndRecordOfTheFile)
{
    Element tree;
    tree.add("A", {std::vector<double>(1000, 1.0)});
    tree.add("B", {std::vector<double>(1000, 2.0)});
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(tree, bytes).ok());
    Element back;
    qvnfbx::TreeReadResult info;
    qvnfbx::ReadOptions options;
    options.memoryBudget = 20000;
    EXPECT_TRUE(qvnfbx::readTree(bytes, back, info, options).ok());
    options.memoryBudget = 12000; // one array fits, the second does not
    EXPECT_FALSE(qvnfbx::readTree(bytes, back, info, options).ok());

    // 100,000 one-byte values take 200 kB of file and many times that as values.
    Element tiny;
    tiny.add("Flags", std::vector<qvnfbx::Value>(100000, qvnfbx::Value(true)));
    for (const auto encoding : {qvnfbx::Encoding::Binary, qvnfbx::Encoding::Ascii}) {
        std::vector<std::uint8_t> file;
        if (encoding == qvnfbx::Encoding::Binary)
            ASSERT_TRUE(qvnfbx::writeBinaryTree(tiny, file).ok());
        else
            file = bytesOf(qvnfbx::writeAsciiTree(tiny));
        options.memoryBudget = 1 << 20;
        const qvn::Result read = qvnfbx::readTree(file, back, info, options);
        EXPECT_FALSE(read.ok());
        EXPECT_NE(read.messageText().find("memory budget"), std::string::npos) << read.messageText();
        options.memoryBudget = 16 << 20;
        EXPECT_TRUE(qvnfbx::readTree(file, back, info, options).ok());
    }
}

TEST(FbxDamagedInput, TextAndFifoNamedFbxAreRefused)
{
    qvntest::ScratchFolder folder("qvn-fbx-refused");
    const std::string text = (folder.path() / "x.fbx").string();
    qvntest::writeFile(text, "This is a plain text file.\nNothing here.\n");
    qvnfbx::Document document;
    qvn::Result read = qvnfbx::readDocumentFile(text, document);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.messageText(), "file is not an FBX file");

    const std::string fifo = (folder.path() / "fifo" / "x.fbx").string();
    std::filesystem::create_directory(folder.path() / "fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A read that blocked would never fulfil the promise; the thread is left behind then.
    auto done = std::make_shared<std::promise<qvn::Result>>();
    std::future<qvn::Result> outcome = done->get_future();
    std::thread([done, fifo] {
        qvnfbx::Document d;
        done->set_value(qvnfbx::readDocumentFile(fifo, d));
    }).detach();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "reading a FIFO blocked";
    read = outcome.get();
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.messageText(), "not a regular file");
}

} // namespace
} // namespace fbx_sdk_test
