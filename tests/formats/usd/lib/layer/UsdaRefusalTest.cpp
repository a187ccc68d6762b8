#include "core/Limits.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/usd/lib/layer/UsdTestSupport.h"

#include <cmath>

namespace {

std::string inPrim(const std::string& body) { return "#usda 1.0\ndef \"a\"\n{\n" + body + "\n}\n"; }

TEST(UsdaRefusal, SyntaxErrorsNameTheirLine)
{
    const struct {
        std::string text;
        const char* where;
        const char* what;
    } cases[] = {
        {"#usda 1.0\n\ndef Xform \"a\" (", "line 3,", "expected"},
        {"#usda 1.0\ndef Xform \"a\"\n{\n    float x = 1\n", "line 3,", "unclosed '{'"},
        {"#usda 1.0\ndef \"a\" {\n  float3 x = (1, 2\n}\n", "line 4,", "expected ','"},
        {"#usda 1.0\ndef \"a\" {}\ndef \"a\" {}\n", "line 3,", "defined twice"},
        {"#usda 1.0\ndef \"Car Paint\" {}\n", "line 2, column 5", "invalid prim name"},
        {"#usda 1.0\ndef \"a\" {\n  string x = \"text\n}\n", "line 3,", "unterminated string"},
        {"#usda 1.0\ndef \"a\" {\n  rel r = </a//b>\n}\n", "line 3,", "invalid path"},
        {"#usda 1.0\ndef \"a\" {\n  float5 x = 1\n}\n", "line 3, column 3", "unknown value type 'float5'"},
        {"#usda 1.0\ndef \"a\" {\n  prepend float x = 1\n}\n", "line 3,", "take list edits"},
        {"#usda 1.0\ndef \"a\" {\n  delete rel r\n}\n", "line 3,", "targets of the list edit"},
        {"#usda 1.0\ndef \"a\" (\n  prepend kind = \"x\"\n) {}\n", "line 3,", "not a list"},
        {"#usda 1.0\ndef \"a\" {\n  float x = 1\n  double x = 2\n}\n", "line 4,", "declared again"},
        {"#usda 1.0\n/* open comment\n", "line 2,", "unterminated comment"},
        {"#usda 2.0\n", "line 1,", "#usda 1.0"},
        {"#usda 1.0\ndef \"a\" {\n  asset f = @open\n}\n", "line 3,", "unterminated asset"},
    };
    for (const auto& c : cases) {
        const std::string message = qvnusdtest::usdaRefusal(c.text);
        EXPECT_NE(message.find(c.where), std::string::npos) << message << "\nfor\n" << c.text;
        EXPECT_NE(message.find(c.what), std::string::npos) << message << "\nfor\n" << c.text;
    }
}

TEST(UsdaRefusal, ValuesThatDoNotFitTheirType)
{
    const struct {
        const char* body;
        const char* what;
    } cases[] = {
        {"float x = nan", "NaN"},
        {"double[] x = [1, 2, nan]", "NaN"},
        {"float x = 1e39", "does not fit a float"},
        {"double x = 1e999", "does not fit a double"},
        {"int x = 2147483648", "does not fit an int"},
        {"int x = 1.5", "expected an int"},
        {"int64 x = 9223372036854775808", "does not fit an int64"},
        {"uint x = -1", "cannot be negative"},
        {"half x = 65520", "does not fit a half"},
        {"half3[] x = [(1, 2, 1e6)]", "does not fit a half"},
        {"float3 x = (1, 2)", "a float3 has 3 components"},
        {"float2 x = (1, 2, 3)", "a float2 has 2 components"},
        {"quatf q = (1, 0, 0)", "a quatf has 4 components"},
        {"matrix4d m = ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0))", "4 rows"},
        {"bool b = 2", "expected a bool"},
        {"int[] x = [1, 2 3]", "expected ',' or ']'"},
        {"float x = (1)", "expected a float"},
        {"float3 x = [(1, 2, 3)]", "expected '('"},
        {"token t = notquoted", "expected a quoted string"},
        {"int x.timeSamples = { 0: 1.5 }", "expected an int"},
    };
    for (const auto& c : cases) {
        const std::string message = qvnusdtest::usdaRefusal(inPrim(std::string("  ") + c.body));
        EXPECT_NE(message.find("line 4,"), std::string::npos) << message << " for " << c.body;
        EXPECT_NE(message.find(c.what), std::string::npos) << message << " for " << c.body;
    }
}

TEST(UsdaRefusal, NestingBeyondTheLimitIsRefusedWithoutCrashing)
{
    const auto nestedPrims = [](int depth) {
        std::string text = "#usda 1.0\n";
        for (int i = 0; i < depth; ++i)
            text += "def \"p\" {\n";
        for (int i = 0; i < depth; ++i)
            text += "}\n";
        return text;
    };
    // Prims nest as deep as a node tree of the depth every reader keeps to, with the prims a
    // file puts around its nodes; a lower limit shows where the line lies.
    EXPECT_EQ(qvnusd::UsdaReadLimits{}.maxPrimNesting, static_cast<int>(qvn::limits::kMaxNodeDepth) + 8);
    qvnusd::UsdaReadLimits limits;
    limits.maxPrimNesting = 300;
    qvnusd::Layer layer;
    ASSERT_TRUE(qvnusd::readUsda(nestedPrims(300), layer, limits).ok());
    EXPECT_TRUE(layer.prim(qvnusd::Path("/p/p/p")));
    const std::string message = qvnusdtest::usdaRefusal(nestedPrims(301), limits);
    EXPECT_NE(message.find("line 302,"), std::string::npos) << message;
    EXPECT_NE(message.find("prims nested deeper than 300 levels"), std::string::npos) << message;
    // Far deeper input stops at the limit instead of exhausting the stack.
    EXPECT_NE(qvnusdtest::usdaRefusal(nestedPrims(200000), limits).find("prims nested deeper than 300 levels"),
              std::string::npos);

    // Nested metadata values count as well.
    const std::string deepValue =
        "#usda 1.0\ndef \"a\" (\n  customData = " + std::string(300, '{') + std::string(300, '}') + "\n) {}\n";
    EXPECT_NE(qvnusdtest::usdaRefusal(deepValue).find("nesting deeper than 256"), std::string::npos);
    EXPECT_NE(qvnusdtest::usdaRefusal("#usda 1.0\n(\n  x = " + std::string(100000, '[')).find("nesting"),
              std::string::npos);
}

TEST(UsdaRefusal, ValuesOfOneLayerShareOneBudget)
{
    qvnusd::UsdaReadLimits limits;
    limits.maxValueBytes = 5000;
    std::string numbers;
    for (int i = 0; i < 600; ++i)
        numbers += std::to_string(i) + ", ";
    // 600 ints (2400 bytes) fit alone; two such arrays do not.
    const std::string one = inPrim("  int[] a = [" + numbers + "]");
    qvnusd::Layer layer;
    EXPECT_TRUE(qvnusd::readUsda(one, layer, limits).ok());
    const std::string message =
        qvnusdtest::usdaRefusal(inPrim("  int[] a = [" + numbers + "]\n  int[] b = [" + numbers + "]"), limits);
    EXPECT_NE(message.find("memory budget"), std::string::npos) << message;
    EXPECT_NE(message.find("line 5,"), std::string::npos) << message;
    const std::string longString = inPrim("  string s = \"" + std::string(6000, 'x') + "\"");
    EXPECT_NE(qvnusdtest::usdaRefusal(longString, limits).find("memory budget"), std::string::npos);
}

TEST(UsdaReading, AcceptsTheTextsVariants)
{
    const auto layer = qvnusdtest::parseUsda(R"(#usda 1.0
// line comment
def "a" { /* block
comment */ float x = 1; double y = inf
    bool[] flags = [true, false, 1, 0,]
    string s = """two
lines"""
    int[] empty = []
    varying float v
})");
    const auto* flags = layer->property(qvnusd::Path("/a.flags"))->defaultValue->get<std::vector<bool>>();
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(*layer->property(qvnusd::Path("/a.s"))->defaultValue, qvnusd::Value("two\nlines"));
    EXPECT_TRUE(std::isinf(*layer->property(qvnusd::Path("/a.y"))->defaultValue->get<double>()));
    EXPECT_EQ(layer->property(qvnusd::Path("/a.empty"))->defaultValue->arraySize(), 0u);
}

} // namespace

namespace {

// Every prefix of the fixture and many single-byte changes of it either read or fail with a
// position; none may crash, hang or throw.
TEST(UsdaRefusal, DamagedTextsFailCleanly)
{
    const std::string fixture = qvntest::readFile(qvnusdtest::usdFixture("round_trip.usda"));
    ASSERT_GT(fixture.size(), 1000u);
    const auto check = [](const std::string& text) {
        qvnusd::Layer layer;
        const qvn::Result result = qvnusd::readUsda(text, layer);
        if (!result.ok()) {
            EXPECT_EQ(result.messageText().rfind("line ", 0), 0u) << result.messageText();
        }
    };
    for (std::size_t length = 0; length < fixture.size(); ++length)
        check(fixture.substr(0, length));
    const char replacements[] = {'{', '}', '(', ')', '[', ']', '"', '@', '<', '>', '\0', '\n', '9', '-', ':', '.'};
    std::uint32_t state = 12345;
    for (int change = 0; change < 4000; ++change) {
        state = state * 1664525u + 1013904223u;
        std::string text = fixture;
        text[(state >> 8) % text.size()] = replacements[state % sizeof replacements];
        check(text);
    }
}

} // namespace
