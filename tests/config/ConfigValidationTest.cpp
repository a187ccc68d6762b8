/*
 * Sends documents through the validating loaders with the embedded schemas and checks both the
 * verdict and the error lines collected in the fixture's err stream. A table covers accepted and
 * refused documents, and a valijson oracle built from the same schema texts has to agree unless a
 * row opts out. The remaining tests look at the lines themselves: their order when a choice fails,
 * the way from them to the actual mistake, and the count of unrelated errors. Since err gathers
 * output, the loops clear it before each document.
 */
#include "LoadingFixture.h"
#include "ValijsonOracle.h"

#include "config/ConfigLoading.h"
#include "config/SchemaTexts.h"
#include "config/SchemaValidator.h"
#include "config/ValidationReport.h"
#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// Documents the embedded schemas refuse and accept, as the loaders report them, with
// valijson as a second opinion.

namespace {

using namespace qvnx::settings;
using qvnio::json::parse;

// The order matters: an enumerator's value is also the index into the array of oracles, so both
// have to be changed together.
enum class Schema { kProcessing, kRendering, kSystem };

// kProcessing leaves the switch for the last return, so the function returns a value on that path
// too, and without a default label a compiler can still warn about an enumerator that has no case.
const char* schemaText(Schema schema)
{
    switch (schema) {
    case Schema::kRendering: return renderingSchemaText();
    case Schema::kSystem: return systemSchemaText();
    case Schema::kProcessing: break;
    }
    return processingSchemaText();
}

// A processing document with one glTF binary export, plus `more` members at the root.
std::string withExport(std::string_view more = {})
{
    // The root object stays open until `more` has been added. `more` is a list of members without
    // braces or a leading comma: "bogus": 1 gives {"export": [...], "bogus": 1}.
    std::string text = R"({"export": [{"format": {"glb": {}}}])";
    if (!more.empty())
        text += ", " + std::string(more);
    return text + "}";
}

// A decimator whose faces target is `faces`.
std::string withFacesTarget(std::string_view faces)
{
    // `faces` is a complete JSON value. The five braces after it close target, decimator,
    // meshAndMaterialOptimization, 3dModelOptimizationMethod and optimize; withExport closes the
    // root. The line break inside the raw string is plain white space to the parser.
    return withExport(R"("optimize": {"3dModelOptimizationMethod": {"meshAndMaterialOptimization": {"decimator":
        {"materialOptimization": {"keepMaterialsUVs": {}}, "target": {"faces": )" +
                      std::string(faces) + "}}}}}");
}

// A refused row without a linePrefix asks only that some error line is printed, not where it
// points; accepted rows have none because they must print nothing.
struct Case {
    const char* label;
    Schema schema;
    std::string document;
    bool accepted;
    // A line that must be among the printed ones (refused documents only).
    const char* linePrefix = nullptr;
    // valijson compares types strictly: whole doubles on integer nodes are no case for it.
    bool oracle = true;
};

// Several limits are held from both sides: percentage 100 passes and 100.5 does not, 0.1 megabytes
// pass and 0.05 do not, 2147483647 passes and 2147483648 does not. Whoever moves a limit in a
// schema has to move both rows.
std::vector<Case> cases()
{
    const Schema P = Schema::kProcessing;
    // The refusals at 32 bits guard against a silent change of value: narrowed to a 32-bit int,
    // 4294967296 would become 0 and 2147483648 would become -2147483648.
    return {
        {"empty processing document", P, "{}", false, "ERROR: At '/': "},
        {"file name with '-'", P, R"({"export": [{"fileName": "a-b", "format": {"glb": {}}}]})", false,
         "ERROR: At '/export/0/fileName': "},
        {"empty export list", P, R"({"export": []})", false, "ERROR: At '/export': "},
        {"scaling factor 0", P, withExport(R"("3dEdit": {"modelEdit": {"scalingFactor": 0}})"), false,
         "ERROR: At '/3dEdit/modelEdit/scalingFactor': "},
        {"megabytes below 0.1", P, withExport(R"("modifier": {"filesize": {"maxMegabytesOnDisk": 0.05}})"), false},
        {"percentage above 100", P,
         withExport(R"("meshCulling": {"smallFeatureCulling": {"sizeThreshold": {"percentage": 100.5}}})"), false},
        {"fractional scene depth", P, withExport(R"("sceneGraphFlattening": {"preservedSceneDepth": 1.5})"), false},
        {"import profile in other case", P, withExport(R"("import": {"USD": {"profile": "Generic"}})"), false},
        {"CAD edge length spelled like its neighbours", P,
         withExport(R"("import": {"CAD": {"maxTessellationEdgeLength": 5}})"), false,
         "ERROR: At '/import/CAD/maxTessellationEdgeLength': "},
        {"USD export profile in other case", P, R"({"export": [{"format": {"usd": {"usdProfile": "ARKIT"}}}]})", false},
        {"empty choice", P, R"({"export": [{"format": {}}]})", false},
        {"choice with two keys", P, R"({"export": [{"format": {"glb": {}, "usdz": {}}}]})", false},
        {"unknown key at the root", P, withExport(R"("bogus": 1)"), false, "ERROR: At '/bogus': "},
        {"unknown key deep down", P, withExport(R"("import": {"general": {"bogus": true}})"), false,
         "ERROR: At '/import/general/bogus': "},
        {"unknown key in an entry", P, R"({"export": [{"format": {"stl": {"_empty_": true}}}]})", false},
        // Integer nodes hold 32-bit settings: a value that would wrap is refused.
        {"faces value 2^32", P, withFacesTarget(R"({"value": 4294967296})"), false,
         "ERROR: At '/optimize/3dModelOptimizationMethod/meshAndMaterialOptimization/decimator/target/faces/value': "},
        {"faces value 2^31", P, withFacesTarget(R"({"value": 2147483648})"), false},
        {"faces value 3e9", P, withFacesTarget(R"({"value": 3e9})"), false, nullptr, false},
        {"faces value 2^31 - 1", P, withFacesTarget(R"({"value": 2147483647})"), true},
        {"rendering width 1.5", Schema::kRendering, R"({"imageWidth": 1.5})", false, "ERROR: At '/imageWidth': "},
        {"system info level 7", Schema::kSystem, R"({"streams": {"infoLevel": 7}})", false,
         "ERROR: At '/streams/infoLevel': "},
        {"system threads below -2^31", Schema::kSystem, R"({"maxConcurrentThreads": -2147483649})", false},
        {"system threads 2^31", Schema::kSystem, R"({"maxConcurrentThreads": 2147483648})", false},

        {"minimal processing document", P, withExport(), true},
        {"empty file name", P, R"({"export": [{"fileName": "", "format": {"glb": {}}}]})", true},
        {"file name out_1", P, R"({"export": [{"fileName": "out_1", "format": {"glb": {}}}]})", true},
        {"two identical entries", P, R"({"export": [{"format": {"glb": {}}}, {"format": {"glb": {}}}]})", true},
        {"scaling factor 1e-300", P, withExport(R"("3dEdit": {"modelEdit": {"scalingFactor": 1e-300}})"), true},
        {"percentage 100", P,
         withExport(R"("meshCulling": {"smallFeatureCulling": {"sizeThreshold": {"percentage": 100}}})"), true},
        {"megabytes 0.1", P, withExport(R"("modifier": {"filesize": {"maxMegabytesOnDisk": 0.1}})"), true},
        {"whole double on an integer node", P, withExport(R"("sceneGraphFlattening": {"preservedSceneDepth": 2.0})"),
         true, nullptr, false},
        {"empty rendering document", Schema::kRendering, "{}", true},
        {"turntable", Schema::kRendering, R"({"output": {"turntable": {"numVerticalImages": 64}}})", true},
        {"empty system document", Schema::kSystem, "{}", true},
        {"system threads -1", Schema::kSystem, R"({"maxConcurrentThreads": -1})", true},
    };
}

// Adds nothing to the base fixture, whose err stream and errorLines() these tests read.
class ConfigValidationTest : public loadingtest::LoadingFixture {};

TEST_F(ConfigValidationTest, RefusesAndAcceptsAsTheSchemasSay)
{
    // Listed in the order of Schema, because a case's enumerator is cast to the index. They are
    // built once, ahead of the loop, so the schemas are not parsed again for each row.
    const oracle::SchemaOracle oracles[] = {oracle::SchemaOracle(parse(processingSchemaText())),
                                            oracle::SchemaOracle(parse(renderingSchemaText())),
                                            oracle::SchemaOracle(parse(systemSchemaText()))};
    for (const Case& c : cases()) {
        // Lines left from the previous row would count as errors of this one.
        err.str("");
        const qvnio::json::Value document = parse(c.document);
        bool loaded = false;
        // The three root types have a loader each, so the schema of the row decides the target
        // type and the function as well as the text.
        switch (c.schema) {
        case Schema::kProcessing: {
            // A fresh local target keeps the process-wide root and the earlier rows out of the
            // result.
            SProcessor target;
            loaded = validateAndLoadProcessor(document, schemaText(c.schema), target);
            break;
        }
        case Schema::kRendering: {
            SRenderer target;
            loaded = validateAndLoadRenderer(document, schemaText(c.schema), target);
            break;
        }
        case Schema::kSystem: {
            SSystem target;
            loaded = validateAndLoadSystem(document, schemaText(c.schema), target);
            break;
        }
        }
        EXPECT_EQ(loaded, c.accepted) << c.label;

        const std::vector<std::string> lines = errorLines();
        // This works in both directions: a refused document must print at least one line, and an
        // accepted one must print none.
        EXPECT_EQ(lines.empty(), c.accepted) << c.label << ": " << err.str();
        // Without a prefix the search counts as done from the start, which also keeps the null
        // pointer away from starts_with in the loop.
        bool found = c.linePrefix == nullptr;
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.starts_with("ERROR: At '")) << c.label << ": " << line;
            found = found || line.starts_with(c.linePrefix);
        }
        EXPECT_TRUE(found) << c.label << " has no line starting " << c.linePrefix << ":\n" << err.str();

        // The second opinion concerns the verdict only; the wording and the locations of the lines
        // are checked above against the table alone.
        if (c.oracle)
            oracles[static_cast<int>(c.schema)].expectSameVerdict(document, c.label);
    }
}

TEST_F(ConfigValidationTest, OneOfFailurePrintsTheAlternativesFirst)
{
    SProcessor target;
    // Each key is allowed by an alternative of its own: the one for glb refuses usdz, and the one
    // for usdz refuses glb, so no alternative accepts the object.
    EXPECT_FALSE(validateAndLoadProcessor(parse(R"({"export": [{"format": {"glb": {}, "usdz": {}}}]})"),
                                          processingSchemaText(), target));
    const std::vector<std::string> lines = errorLines();
    // Every one of the twelve alternatives refuses a key, most of them both: each refusal is
    // printed once, and the choice's own line comes last.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ERROR: At '/export/0/format/glb': Property \"glb\" is not allowed here",
                         "ERROR: At '/export/0/format/usdz': Property \"usdz\" is not allowed here",
                         "ERROR: At '/export/0/format': The value matches none of the 12 alternatives"}));
}

// The README's way to the mistake among the lines of a refused document: drop each line whose
// location continues in a longer location of another line (a choice or an alternative on the
// way down); each line left names a mistake, and where two are left at one location the one
// that is not 'Property "…" is not allowed here' is it.
std::vector<std::string> linesNamingTheMistakes(const std::vector<std::string>& lines)
{
    // Cuts out the text between the opening quote and the first "': " after it. For "ERROR: At
    // '/bogus': ..." the start is 11 characters long and the mark is found at 17, which leaves the
    // 6 characters "/bogus".
    const auto locationOf = [](const std::string& line) {
        const std::string start = "ERROR: At '";
        EXPECT_TRUE(line.starts_with(start)) << line;
        return line.substr(start.size(), line.find("': ") - start.size());
    };
    // Both ends of the message are tested: the first part ties "Property" to the end of the
    // location, and the second demands that the sentence stops there, so another message that
    // merely mentions a property does not match.
    const auto notAllowed = [](const std::string& line) {
        return line.find("': Property \"") != std::string::npos && line.ends_with("\" is not allowed here");
    };
    std::vector<std::string> left;
    for (const std::string& line : lines) {
        const std::string location = locationOf(line);
        // The added "/" makes the comparison respect whole path steps: "/export/0/format" is
        // dropped when "/export/0/format/glb" is there, but "/optimize" would not be dropped for a
        // neighbour named "/optimizer".
        const bool continues = std::any_of(lines.begin(), lines.end(), [&](const std::string& other) {
            return locationOf(other).starts_with(location + "/");
        });
        if (!continues)
            left.push_back(line);
    }
    // The second pass looks only at the lines that survived the first, so a dropped line cannot
    // affect the choice between two lines at one location.
    std::vector<std::string> named;
    for (const std::string& line : left) {
        // Say one alternative refuses the key "percentage" and another refuses its value: both
        // lines have the same location, and only the one about the value is kept. Lines that are
        // all of the "not allowed" kind leave each other alone, so a misspelt key is still named.
        const bool another = std::any_of(left.begin(), left.end(), [&](const std::string& other) {
            return other != line && locationOf(other) == locationOf(line) && !notAllowed(other);
        });
        if (!(another && notAllowed(line)))
            named.push_back(line);
    }
    return named;
}

TEST_F(ConfigValidationTest, TheReadmeRuleFindsTheMistake)
{
    // The common start of the locations in the first three rows; each row adds the key and the
    // message.
    const std::string faces = "ERROR: At '/optimize/3dModelOptimizationMethod/meshAndMaterialOptimization/"
                              "decimator/target/faces/";
    // The expected lines stand in the order of printing, which the filter keeps. In the last row
    // optimise comes first in the document, yet its line follows the one for the export entry.
    const struct {
        const char* label;
        std::string document;
        std::vector<std::string> mistakes;
    } typos[] = {
        {"misspelt key",
         withFacesTarget(R"({"percentag": 25})"),
         {faces + "percentag': Property \"percentag\" is not allowed here"}},
        {"value of the wrong type",
         withFacesTarget(R"({"percentage": "25"})"),
         {faces + "percentage': Expected number, found string"}},
        {"value out of range",
         withFacesTarget(R"({"percentage": 250})"),
         {faces + "percentage': 250 is greater than the maximum 100.0"}},
        {"wrong enum value inside a choice, and a misspelt root key",
         R"({"optimise": {}, "export": [{"format": {"glb": {"geometryCompression": "drako"}}}]})",
         {"ERROR: At '/export/0/format/glb/geometryCompression': \"drako\" is not one of the allowed values "
          "[\"none\",\"draco\",\"dracoLossy\"]",
          "ERROR: At '/optimise': Property \"optimise\" is not allowed here"}},
    };
    for (const auto& typo : typos) {
        // Cleared for each typo, as errorLines() would otherwise return the lines of the earlier
        // ones too.
        err.str("");
        SProcessor target;
        EXPECT_FALSE(validateAndLoadProcessor(parse(typo.document), processingSchemaText(), target)) << typo.label;
        const std::vector<std::string> lines = errorLines();
        EXPECT_EQ(linesNamingTheMistakes(lines), typo.mistakes) << typo.label << ":\n" << err.str();
        // This looks at the full list, not the filtered one: several alternatives can refuse the
        // same key for the same reason, and that refusal may appear only once.
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[i]), 1) << typo.label << ": " << lines[i];
    }
}

TEST_F(ConfigValidationTest, IndependentErrorsAreCountedAndReportedEach)
{
    // The validator is used directly here, without a loader around it, because the loaders return
    // only a bool and the number of errors is wanted.
    const auto validator = SchemaValidator::forText(processingSchemaText());
    int count = 0;
    // The reporter writes to the caller's count although it is const itself, so count has to
    // outlive it and start at 0.
    const ValidationErrorReporter reporter(count, validator->schema());
    // The unknown root key and the deviation of 0 lie in different branches of the document; the
    // first error found must not end the validation.
    validator->validate(parse(withExport(R"("bogus": 1, "import": {"CAD": {"maxTessellationDeviation": 0}})")),
                        reporter);
    EXPECT_EQ(count, 2);
    const std::vector<std::string> lines = errorLines();
    // An ASSERT, since the lines below index the list and must not run when it is shorter.
    ASSERT_EQ(lines.size(), 2u) << err.str();
    EXPECT_TRUE(lines[0].starts_with("ERROR: At '/bogus': ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("ERROR: At '/import/CAD/maxTessellationDeviation': ")) << lines[1];
}

} // namespace
