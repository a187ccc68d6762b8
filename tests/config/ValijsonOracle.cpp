// valijson compiles "pattern" with std::regex, in which gcc 12 reports a false "may be
// used uninitialized" (std::function members of the regex automaton's states), and at -O3 a
// false overlap in the string replace of its JSON pointer unescaping.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wrestrict"

#include "tests/config/ValijsonOracle.h"

#include "config/json/Writer.h"

#include <gtest/gtest.h>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

namespace oracle {

// valijson resolves "#/$defs/..." as a JSON pointer into the same document, so the
// schema is handed over as it is.
struct SchemaOracle::Valijson {
    explicit Valijson(const qvnio::json::Value& schemaDocument) : document(schemaDocument)
    {
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        const valijson::adapters::NlohmannJsonAdapter adapter(document);
        parser.populateSchema(adapter, schema);
    }

    qvnio::json::Value document; // the parsed schema refers into it
    valijson::Schema schema;
};

SchemaOracle::SchemaOracle(const qvnio::json::Value& schema)
    : ours_(schema), valijson_(std::make_unique<Valijson>(schema))
{
}

SchemaOracle::~SchemaOracle() = default;

bool SchemaOracle::oursAccepts(const qvnio::json::Value& document) const { return ours_.validate(document).empty(); }

bool SchemaOracle::valijsonAccepts(const qvnio::json::Value& document) const
{
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    const valijson::adapters::NlohmannJsonAdapter adapter(document);
    return validator.validate(valijson_->schema, adapter, nullptr);
}

bool SchemaOracle::expectSameVerdict(const qvnio::json::Value& document, std::string_view label) const
{
    const bool ours = oursAccepts(document);
    const bool theirs = valijsonAccepts(document);
    EXPECT_EQ(ours, theirs) << label << ": our validator " << (ours ? "accepts" : "refuses") << ", valijson "
                            << (theirs ? "accepts" : "refuses") << " " << qvnio::json::toCompactString(document);
    return ours;
}

bool expectSameVerdict(std::string_view schemaText, std::string_view documentText, std::string_view label)
{
    const SchemaOracle oracle(qvnio::json::parse(schemaText));
    return oracle.expectSameVerdict(qvnio::json::parse(documentText), label);
}

} // namespace oracle
