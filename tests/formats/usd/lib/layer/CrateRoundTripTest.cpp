#include "formats/usd/lib/layer/CrateReader.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/usd/lib/layer/CrateSupport.h"

#include <algorithm>
#include <numeric>

namespace {

using qvnusd::Layer;
using qvnusd::Path;
using qvnusd::Token;
using qvnusd::Value;

std::shared_ptr<Layer> readCrateBytes(const std::string& bytes)
{
    auto layer = std::make_shared<Layer>();
    const qvn::Result result = qvnusd::readCrate(bytes, *layer);
    EXPECT_TRUE(result.ok()) << result.messageText();
    return layer;
}

std::shared_ptr<Layer> openFixture()
{
    std::shared_ptr<Layer> layer;
    const qvn::Result opened = Layer::open(qvnusdtest::usdFixture("round_trip.usda"), layer);
    EXPECT_TRUE(opened.ok()) << opened.messageText();
    return layer;
}

TEST(CrateRoundTrip, TheFixtureWrittenAsCrateReadsBackEqualAndGivesTheSameText)
{
    const std::shared_ptr<Layer> fixture = openFixture();
    ASSERT_TRUE(fixture);
    qvntest::ScratchFolder folder("usdc-round-trip");
    const std::string written = (folder.path() / "fixture.usdc").string();
    const qvn::Result exported = fixture->exportTo(written, qvnusd::LayerFormat::Usdc);
    ASSERT_TRUE(exported.ok()) << exported.messageText();
    std::shared_ptr<Layer> again;
    const qvn::Result reopened = Layer::open(written, again);
    ASSERT_TRUE(reopened.ok()) << reopened.messageText();
    EXPECT_TRUE(again->sameContent(*fixture)) << qvnusdtest::toUsda(*again);
    EXPECT_EQ(qvnusdtest::toUsda(*again), qvnusdtest::toUsda(*fixture));
    // The crate of the read-back layer is the same bytes: the writer is deterministic.
    EXPECT_EQ(qvnusdtest::toCrate(*again), qvntest::readFile(written));
}

TEST(CrateRoundTrip, AWrittenCrateDeclaresItsVersionAndTheSixSections)
{
    const std::string bytes = qvnusdtest::toCrate(*openFixture());
    ASSERT_GT(bytes.size(), 88u);
    EXPECT_EQ(bytes.substr(0, 8), "PXR-USDC");
    EXPECT_EQ(bytes.substr(8, 3), std::string("\0\x08\0", 3));
    const auto sections = qvnusdtest::crateSections(bytes);
    std::vector<std::string> names;
    for (const auto& [name, section] : sections) {
        names.push_back(name);
        EXPECT_GE(section.start, 88u) << name;
        EXPECT_LE(section.start + section.size, bytes.size()) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"FIELDS", "FIELDSETS", "PATHS", "SPECS", "STRINGS", "TOKENS"}));
}

// Values at the edges of the coding: empty arrays, a large integer array (stored
// compressed), integers of every width, 64-bit extremes and doubles that a float cannot hold.
TEST(CrateRoundTrip, ValuesAtTheEdgesOfTheCodingReadBackExactly)
{
    Layer layer;
    const Path prim("/Values");
    layer.definePrim(prim, qvnusd::Specifier::Def, Token("Scope"));
    std::vector<std::int32_t> big(1000000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::int32_t>((i * 7919) % 100003) - 50000;
    std::vector<std::int32_t> mixedWidths{0, 1, -1, 127, -128, 128, 40000, -40000, 2147483647, -2147483647 - 1,
                                          5, 5, 5,  5,   5,    5,   5,     5};
    std::vector<std::int64_t> wide(40);
    std::iota(wide.begin(), wide.end(), std::int64_t{9000000000});
    wide[3] = std::numeric_limits<std::int64_t>::min();
    wide[4] = std::numeric_limits<std::int64_t>::max();
    std::vector<std::uint32_t> unsignedValues(20, 4000000000u);
    unsignedValues[0] = 0;
    const struct {
        const char* name;
        const char* type;
        Value value;
    } cases[] = {
        {"emptyInts", "int[]", Value(std::vector<std::int32_t>{})},
        {"emptyPoints", "point3f[]", Value(std::vector<qvnusd::Float3>{})},
        {"emptyTokens", "token[]", Value(std::vector<Token>{})},
        {"big", "int[]", Value(big)},
        {"mixedWidths", "int[]", Value(mixedWidths)},
        {"wide", "int64[]", Value(wide)},
        {"unsigned", "uint[]", Value(unsignedValues)},
        {"precise", "double", Value(0.1)},
        {"exactDouble", "double", Value(-0.5)},
        {"wideScalar", "int64", Value(std::int64_t{-9000000000})},
        {"strings", "string[]", Value(std::vector<std::string>{"a", "", "a", "line\nbreak"})},
        {"flags", "bool[]", Value(std::vector<bool>{true, false, true})},
    };
    for (const auto& entry : cases)
        layer.defineAttribute(prim, entry.name, Token(entry.type))->defaultValue = entry.value;

    const std::string bytes = qvnusdtest::toCrate(layer);
    // The million integers are stored compressed, far below their 4 MB in memory.
    EXPECT_LT(bytes.size(), 2000000u);
    const std::shared_ptr<Layer> again = readCrateBytes(bytes);
    for (const auto& entry : cases) {
        const qvnusd::PropertySpec* property = again->property(prim.appendProperty(entry.name));
        ASSERT_TRUE(property && property->defaultValue) << entry.name;
        EXPECT_EQ(*property->defaultValue, entry.value) << entry.name;
        EXPECT_EQ(property->typeName.str(), entry.type) << entry.name;
    }
    EXPECT_TRUE(again->sameContent(layer));
}

TEST(CrateRoundTrip, TokensAndPathsAreStoredOnce)
{
    Layer layer;
    const Path target("/Shared/Target");
    layer.definePrim(target, qvnusd::Specifier::Def, Token("Scope"));
    for (int i = 0; i < 50; ++i) {
        const Path prim("/Shared/P" + std::to_string(i));
        layer.definePrim(prim, qvnusd::Specifier::Def, Token("Xform"));
        layer.defineAttribute(prim, "purpose", Token("token"))->defaultValue = Value(Token("repeatedValue"));
        layer.defineRelationship(prim, "binding")->targets = qvnusd::ListOp<Path>::makeExplicit({target});
    }
    const std::string bytes = qvnusdtest::toCrate(layer);
    const std::vector<std::string> tokens = qvnusdtest::crateTokens(bytes);
    for (const char* name : {"repeatedValue", "purpose", "binding", "Target", "token"})
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), name), 1) << name;
    // Paths: the root, /Shared, its 51 children and two properties of each of 50 prims.
    const qvnusdtest::CrateSection paths = qvnusdtest::crateSections(bytes).at("PATHS");
    EXPECT_EQ(qvnusdtest::loadAt<std::uint64_t>(bytes, paths.start), 1u + 1u + 51u + 100u);
    EXPECT_TRUE(readCrateBytes(bytes)->sameContent(layer));
}

TEST(CrateRoundTrip, TimeSamplesWithBlocksAndListOpsSurvive)
{
    const std::shared_ptr<Layer> layer = qvnusdtest::parseUsda(R"(#usda 1.0
def Xform "A" (
    prepend apiSchemas = ["X"]
    append apiSchemas = ["Y"]
    delete apiSchemas = ["Z"]
    prepend references = [@a.usda@</B> (offset = 2; scale = 3), @b.usda@]
    inherits = [</C>, </D>]
)
{
    float v.timeSamples = {
        -1.5: 1,
        0: None,
        1e10: 3.25,
    }
    float[] w.timeSamples = {
        2: [],
        3: [1, 2],
    }
}
)");
    const std::shared_ptr<Layer> again = readCrateBytes(qvnusdtest::toCrate(*layer));
    EXPECT_TRUE(again->sameContent(*layer)) << qvnusdtest::toUsda(*again);
    const qvnusd::PropertySpec* samples = again->property(Path("/A.v"));
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->timeSamples.size(), 3u);
    EXPECT_TRUE(samples->timeSamples.at(0.0).empty());
}

// An attribute of the opaque type, which holds no value, is left out alone; the prim and its
// other properties read as written.
TEST(CrateRoundTrip, OpaqueAttributesArePassedOverAlone)
{
    Layer layer;
    ASSERT_TRUE(layer.definePrim(Path("/S"), qvnusd::Specifier::Def, Token("Shader")));
    ASSERT_TRUE(layer.defineAttribute(Path("/S"), "inputs:handle", Token("opaque")));
    qvnusd::PropertySpec* after = layer.defineAttribute(Path("/S"), "after", Token("float"));
    ASSERT_TRUE(after);
    after->defaultValue = Value(3.0f);
    const std::shared_ptr<Layer> again = readCrateBytes(qvnusdtest::toCrate(layer));
    EXPECT_FALSE(again->property(Path("/S.inputs:handle")));
    ASSERT_TRUE(again->property(Path("/S.after")));
    ASSERT_TRUE(again->prim(Path("/S")));
    EXPECT_EQ(again->prim(Path("/S"))->properties, std::vector<Token>{Token("after")});

    // A value on it is damage, as on any attribute whose value does not fit its type.
    layer.property(Path("/S.inputs:handle"))->defaultValue = Value(1.0f);
    Layer broken;
    EXPECT_NE(qvnusd::readCrate(qvnusdtest::toCrate(layer), broken).messageText().find("holds a value"),
              std::string::npos);
}

TEST(CrateCoding, IntegersSurviveTheDeltaCodingAndLz4)
{
    const std::vector<std::vector<std::int32_t>> cases = {
        {}, {0}, {-1}, {1, 2, 3, 4, 5}, {2147483647, -2147483647 - 1, 0, 2147483647}, {7, 7, 7, 7, 7, 7, 7, 7, 7}};
    for (const auto& values : cases) {
        const std::string packed = qvnusd::crate::compressIntegers(values);
        std::vector<std::int32_t> decoded;
        const qvn::Result result = qvnusd::crate::decompressIntegers(packed, values.size(), decoded);
        ASSERT_TRUE(result.ok()) << result.messageText();
        EXPECT_EQ(decoded, values);
    }
    // Fewer bytes than the codes declare is a failure, not a read past the buffer.
    const std::string encoded = qvnusd::crate::encodeIntegers(std::vector<std::int32_t>{1, 100000, -100000});
    std::vector<std::int32_t> decoded;
    EXPECT_FALSE(
        qvnusd::crate::decodeIntegers(std::span<const char>(encoded.data(), encoded.size() - 1), 3, decoded).ok());
}

} // namespace

namespace {

using qvnusd::crate::CrateType;
using qvnusd::crate::ValueRep;

template <class T>
std::string rawBytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

std::string packedIntegers(const std::vector<std::int32_t>& values)
{
    const std::string packed = qvnusd::crate::compressIntegers(values);
    return rawBytes<std::uint64_t>(packed.size()) + packed;
}

// Encodings other writers use and ours does not: float arrays compressed as whole numbers or
// through a table, small vectors and matrices inlined, doubles inlined as floats.
TEST(CrateForeignEncodings, ReadAsTheValuesTheyStandFor)
{
    const std::vector<std::int32_t> whole = {1, -2, 3, 1000, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<std::int32_t> tableIndices(20);
    for (std::size_t i = 0; i < tableIndices.size(); ++i)
        tableIndices[i] = static_cast<std::int32_t>(i % 2);
    const auto tableBytes = [&] {
        return rawBytes<std::uint64_t>(20) + "t" + rawBytes<std::uint32_t>(2) + rawBytes(0.25f) + rawBytes(-8.5f) +
               packedIntegers(tableIndices);
    };
    std::vector<float> tableValues;
    for (const std::int32_t index : tableIndices)
        tableValues.push_back(index == 0 ? 0.25f : -8.5f);
    std::vector<double> wholeDoubles(whole.begin(), whole.end());
    const auto inlinedBytes = [](std::initializer_list<std::int8_t> bytes) {
        std::uint64_t payload = 0;
        std::memcpy(&payload, std::data(bytes), bytes.size());
        return payload;
    };
    qvnusd::Matrix4d diagonal;
    diagonal.at(0, 0) = 2;
    diagonal.at(1, 1) = -1;
    diagonal.at(2, 2) = 3;
    diagonal.at(3, 3) = 1;
    const struct {
        const char* what;
        const char* declared;
        ValueRep rep;
        std::string bytes;
        Value expected;
    } cases[] = {
        {"whole-number floats", "float[]", ValueRep::make(CrateType::Float, false, true, 0),
         rawBytes<std::uint64_t>(whole.size()) + "i" + packedIntegers(whole),
         Value(std::vector<float>(whole.begin(), whole.end()))},
        {"whole-number doubles", "double[]", ValueRep::make(CrateType::Double, false, true, 0),
         rawBytes<std::uint64_t>(whole.size()) + "i" + packedIntegers(whole), Value(wholeDoubles)},
        {"float table", "float[]", ValueRep::make(CrateType::Float, false, true, 0), tableBytes(), Value(tableValues)},
        {"inlined vector", "float3", ValueRep::make(CrateType::Vec3f, true, false, inlinedBytes({1, -2, 127})), "",
         Value(qvnusd::Float3{{1, -2, 127}})},
        {"inlined matrix", "matrix4d", ValueRep::make(CrateType::Matrix4d, true, false, inlinedBytes({2, -1, 3, 1})),
         "", Value(diagonal)},
        {"inlined double", "double", ValueRep::make(CrateType::Double, true, false, 0x3e800000u), "", Value(0.25)},
    };
    for (const auto& c : cases) {
        Layer layer;
        layer.definePrim(Path("/P"), qvnusd::Specifier::Def, Token("Scope"));
        // Written as a block, so only the substituted representation can give the value.
        layer.defineAttribute(Path("/P"), "a", Token(c.declared))->defaultValue = Value();
        ValueRep rep = c.rep;
        if (!c.bytes.empty())
            rep.bits |= ValueRep::kCompressedBit;
        const std::string bytes = qvnusdtest::withFieldValue(qvnusdtest::toCrate(layer), "default", rep, c.bytes);
        const std::shared_ptr<Layer> read = readCrateBytes(bytes);
        const qvnusd::PropertySpec* property = read->property(Path("/P.a"));
        ASSERT_TRUE(property && property->defaultValue) << c.what;
        EXPECT_EQ(*property->defaultValue, c.expected) << c.what;
    }
}

} // namespace
