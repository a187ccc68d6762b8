#pragma once

// valijson as an independent check of our schema validator: both must accept and refuse
// the same documents. valijson compares types strictly, so a double without fraction on
// an "integer" node (which draft 07 and our validator accept) is no case for it, and it
// reads unsigned integers above 2^63 - 1 as signed.

#include "config/SchemaValidator.h"
#include "config/json/Json.h"

#include <memory>
#include <string>
#include <string_view>

namespace oracle {

// One schema compiled by both validators, for checking many documents against it.
class SchemaOracle {
public:
    explicit SchemaOracle(const qvnio::json::Value& schema);
    ~SchemaOracle();
    SchemaOracle(const SchemaOracle&) = delete;
    SchemaOracle& operator=(const SchemaOracle&) = delete;

    bool oursAccepts(const qvnio::json::Value& document) const;
    bool valijsonAccepts(const qvnio::json::Value& document) const;

    // Adds a test failure, naming the label and the document, when the two verdicts
    // differ. Gives our verdict (true: accepted).
    bool expectSameVerdict(const qvnio::json::Value& document, std::string_view label = {}) const;

private:
    struct Valijson;
    qvnx::settings::SchemaValidator ours_;
    std::unique_ptr<Valijson> valijson_;
};

// The same for one schema text and one document text. Gives our verdict.
bool expectSameVerdict(std::string_view schemaText, std::string_view documentText, std::string_view label = {});

} // namespace oracle
