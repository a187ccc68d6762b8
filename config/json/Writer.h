#pragma once

#include "config/json/Json.h"

#include <iosfwd>
#include <string>

namespace qvnio::json {

// The text of a double as the configuration files show it: the shortest digits that
// read back as the same double; an integral value with ".0" (0.0, -0.0, 16384.0);
// plain notation for 1e-4 <= |v| < 1e17; otherwise d[.ddd]e±X without exponent
// padding (1e-5, 1e+17, 1.7976931348623157e+308). NaN and infinities give null.
std::string formatNumber(double value);

// Pretty form: indent 4, `"key": value`, "\n" line ends, one member per line; an array
// of scalars on one line (`[1.0, 2.0]`), an array holding arrays or objects with each
// element on its own lines; `{}` and `[]` for empty values; one "\n" at the end.
// Strings escape `"`, `\`, \b \f \n \r \t and other bytes below 0x20 as \u00XX;
// '/' and non-ASCII bytes are written unchanged. Object members are written in the
// value's (ascending key) order.
std::string toPrettyString(const Value& value);

// Compact form: the same texts without any whitespace and without a final line end.
std::string toCompactString(const Value& value);

// Write the form to the stream and flush it; a stream that has failed afterwards
// raises SerializationError.
void writePretty(std::ostream& out, const Value& value);
void writeCompact(std::ostream& out, const Value& value);

} // namespace qvnio::json
