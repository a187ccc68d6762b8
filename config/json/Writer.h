#pragma once

#include "config/json/EncodeOptions.h"
#include "config/json/Json.h"

#include <iosfwd>
#include <string>

namespace qvnio::json {

// The text of a double as the configuration files show it: the shortest digits that
// read back as the same double; an integral value with ".0" (0.0, -0.0, 16384.0);
// plain notation for 1e-4 <= |v| < 1e17; otherwise d[.ddd]e±X without exponent
// padding (1e-5, 1e+17, 1.7976931348623157e+308). NaN and infinities give null.
std::string formatNumber(double value);

// Pretty form: one object member per line; an array of scalars on one line within the line
// length limit, else each element on its own line; an array holding arrays or objects with
// each element on its own lines; `{}` and `[]` for empty values; one line end at the end.
// Strings escape `"`, `\`, \b \f \n \r \t and other bytes below 0x20 as \u00XX;
// '/' and non-ASCII bytes are written unchanged. Object members are written in the
// value's (ascending key) order. A line end that is empty or holds another character
// raises std::invalid_argument.
std::string toPrettyString(const Value& value, const EncodeOptions& options = {});

// Compact form: the same texts without any whitespace and without a final line end.
std::string toCompactString(const Value& value);

// Write the form to the stream and flush it; a stream that has failed afterwards
// raises SerializationError. Options that toPrettyString refuses leave the stream untouched.
void writePretty(std::ostream& out, const Value& value, const EncodeOptions& options = {});
void writeCompact(std::ostream& out, const Value& value);

} // namespace qvnio::json
