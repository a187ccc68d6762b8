#pragma once

#include "config/json/Json.h"
#include "core/Result.h"

#include <string>
#include <vector>

namespace qvnx::settings {

// Reads each named configuration file whole (bytes unchanged; an empty file gives an
// empty text) and appends its text, in the order of the names. The first file that
// cannot be read ends it with the failure "Could not open configuration file: " + name;
// the texts of the files before it stay appended. Writes nothing to the log.
qvn::Result readConfigFiles(const std::vector<std::string>& names, std::vector<std::string>& texts);

// The document `over` laid over `base` (neither is changed):
// - an empty base (empty object, array or string) gives over; an empty over gives base;
// - values of different JSON types (as jsonType tells them: 5, -5 and 5.0 are three
//   types) give base;
// - two objects merge member by member in over's order: a key that base lacks is added;
//   a member named "export" is merged by these rules (so export lists concatenate at any
//   depth); any other member whose over value is an array takes that array whole; every
//   other shared member is merged by these rules;
// - two arrays give base's elements followed by over's;
// - two other values of one type give over.
qvnio::json::Value mergeJson(const qvnio::json::Value& base, const qvnio::json::Value& over);

} // namespace qvnx::settings
