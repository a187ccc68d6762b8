#include "formats/usd/lib/layer/CrateReader.h"
#include "tests/formats/usd/lib/layer/CrateSupport.h"

#include <cstring>
#include <functional>

namespace {

using qvnusd::Layer;
using qvnusd::Path;
using qvnusd::Token;
using qvnusd::Value;

// A small crate with an array whose count the damage cases can find: a float array
// [1, 2, 3] and a relationship target.
std::string damageBase()
{
    Layer layer;
    const Path prim("/Base");
    layer.definePrim(prim, qvnusd::Specifier::Def, Token("Mesh"));
    layer.defineAttribute(prim, "widths", Token("float[]"))->defaultValue = Value(std::vector<float>{1, 2, 3});
    layer.defineRelationship(prim, "material:binding")->targets =
        qvnusd::ListOp<Path>::makeExplicit({Path("/Base/Material")});
    layer.definePrim(Path("/Base/Material"), qvnusd::Specifier::Def, Token("Material"));
    return qvnusdtest::toCrate(layer);
}

std::size_t floatArrayCountAt(const std::string& bytes)
{
    std::string pattern(8 + 12, '\0');
    const std::uint64_t count = 3;
    const float values[3] = {1, 2, 3};
    std::memcpy(pattern.data(), &count, 8);
    std::memcpy(pattern.data() + 8, values, 12);
    return bytes.find(pattern);
}

qvn::Result readBytes(const std::string& bytes)
{
    Layer layer;
    return qvnusd::readCrate(bytes, layer);
}

TEST(CrateDamage, DamagedCratesFailCleanly)
{
    const std::string base = damageBase();
    ASSERT_TRUE(readBytes(base).ok());
    const auto sections = qvnusdtest::crateSections(base);
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* message;
    } cases[] = {
        {"a section offset past the end",
         [&](std::string& b) { qvnusdtest::storeAt<std::uint64_t>(b, sections.at("SPECS").tocEntry, b.size() + 100); },
         "section SPECS lies outside"},
        {"a section size overlapping the next",
         [&](std::string& b) {
             qvnusdtest::storeAt<std::uint64_t>(b, sections.at("TOKENS").tocEntry + 8, sections.at("TOKENS").size + 16);
         },
         "two sections overlap"},
        {"an array count of 2^40",
         [&](std::string& b) {
             const std::size_t at = floatArrayCountAt(b);
             ASSERT_NE(at, std::string::npos);
             qvnusdtest::storeAt<std::uint64_t>(b, at, std::uint64_t{1} << 40);
         },
         "does not fit the file or the memory budget"},
        {"an LZ4 block whose decoded size differs",
         [&](std::string& b) {
             const std::size_t at = sections.at("TOKENS").start + 8;
             qvnusdtest::storeAt<std::uint64_t>(b, at, qvnusdtest::loadAt<std::uint64_t>(b, at) + 1);
         },
         "decodes to"},
        {"a path index out of range",
         [&](std::string& b) { qvnusdtest::storeAt<std::uint64_t>(b, sections.at("PATHS").start, 2); },
         "path index is out of range"},
        {"a truncated file", [](std::string& b) { b.resize(60); }, "shorter than a crate header"},
        {"a file cut before its table of contents", [](std::string& b) { b.resize(b.size() - 40); },
         "the count of sections"},
        {"a table of contents past the end",
         [](std::string& b) { qvnusdtest::storeAt<std::uint64_t>(b, 16, b.size() + 1); }, "table of contents"},
        {"a version before 0.4.0", [](std::string& b) { b[9] = 3; }, "crate version 0.3.0 is not supported"},
        {"a missing section", [&](std::string& b) { b[sections.at("SPECS").tocEntry - 16] = 'X'; },
         "section SPECS is missing"},
    };
    for (const auto& c : cases) {
        std::string bytes = base;
        c.damage(bytes);
        const qvn::Result result = readBytes(bytes);
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_NE(result.messageText().find(c.message), std::string::npos) << c.what << ": " << result.messageText();
    }
}

// Every cut and every single-byte change of a crate is either read or refused; none may
// read outside the bytes (the sanitizer build checks), and what is read is a layer that
// can be written and read again.
TEST(CrateDamage, EveryTruncationAndByteChangeIsHandled)
{
    const std::string base = damageBase();
    for (std::size_t size = 0; size < base.size(); ++size)
        EXPECT_FALSE(readBytes(base.substr(0, size)).ok()) << "cut at " << size;
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (const char value : {'\xff', '\x00', '\x7f'}) {
            std::string bytes = base;
            bytes[at] = value;
            Layer layer;
            if (!qvnusd::readCrate(bytes, layer).ok())
                continue;
            std::string text;
            (void)qvnusd::writeUsda(layer, text); // may refuse a NaN the change made, but not crash
            const std::string again = qvnusdtest::toCrate(layer);
            Layer reread;
            EXPECT_TRUE(qvnusd::readCrate(again, reread).ok()) << "byte " << at;
        }
    }
}

// A size or count that the file claims for compressed data is held against what the
// compressed bytes can expand to, and refused with the section's name before anything of
// that size is allocated (the budget alone would let a few kilobytes claim 2 GiB).
TEST(CrateDamage, ClaimsBeyondTheCompressedBytesAreRefusedByName)
{
    Layer layer;
    layer.definePrim(Path("/A"), qvnusd::Specifier::Def, Token("Mesh"));
    std::vector<std::int32_t> indices(1000);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::int32_t>(i);
    layer.defineAttribute(Path("/A"), "faceVertexIndices", Token("int[]"))->defaultValue = Value(indices);
    const std::string base = qvnusdtest::toCrate(layer);
    ASSERT_TRUE(readBytes(base).ok());
    const auto sections = qvnusdtest::crateSections(base);
    // The compressed array: its element count, then its packed size.
    std::string countBytes(8, '\0');
    const std::uint64_t count = indices.size();
    std::memcpy(countBytes.data(), &count, 8);
    const std::size_t arrayAt = base.find(countBytes);
    ASSERT_NE(arrayAt, std::string::npos);
    const struct {
        const char* what;
        std::size_t at;
        std::uint64_t claim;
        const char* message;
    } cases[] = {
        {"token bytes of 2^31 - 1", sections.at("TOKENS").start + 8, (std::uint64_t{1} << 31) - 1,
         "section TOKENS claims 2147483647 bytes, more than its "},
        {"2^28 field names", sections.at("FIELDS").start, std::uint64_t{1} << 28,
         "section FIELDS claims 268435456 integers, more than its "},
        {"2^28 field set entries", sections.at("FIELDSETS").start, std::uint64_t{1} << 28,
         "section FIELDSETS claims 268435456 integers"},
        {"2^24 path entries", sections.at("PATHS").start + 8, std::uint64_t{1} << 24,
         "section PATHS claims 16777216 integers"},
        {"more paths than path entries", sections.at("PATHS").start, std::uint64_t{1} << 22,
         "section PATHS claims 4194304 paths, more than its "},
        {"2^24 records", sections.at("SPECS").start, std::uint64_t{1} << 24, "section SPECS claims 16777216 integers"},
        {"an array of 2^28 elements", arrayAt, std::uint64_t{1} << 28,
         "a compressed array claims 268435456 elements, more than its "},
    };
    for (const auto& c : cases) {
        std::string bytes = base;
        qvnusdtest::storeAt<std::uint64_t>(bytes, c.at, c.claim);
        const qvn::Result result = readBytes(bytes);
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_NE(result.messageText().find(c.message), std::string::npos) << c.what << ": " << result.messageText();
    }
}

TEST(CrateDamage, TheMemoryBudgetBoundsArrays)
{
    Layer layer;
    layer.definePrim(Path("/A"), qvnusd::Specifier::Def, Token("Mesh"));
    layer.defineAttribute(Path("/A"), "points", Token("point3f[]"))->defaultValue =
        Value(std::vector<qvnusd::Float3>(1000));
    const std::string bytes = qvnusdtest::toCrate(layer);
    Layer small;
    const qvn::Result refused = qvnusd::readCrate(bytes, small, qvnusd::CrateReadLimits{4096});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.messageText().find("memory budget"), std::string::npos) << refused.messageText();
    Layer enough;
    EXPECT_TRUE(qvnusd::readCrate(bytes, enough, qvnusd::CrateReadLimits{1 << 20}).ok());
}

} // namespace
