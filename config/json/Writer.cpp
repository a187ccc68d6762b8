#include "config/json/Writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace qvnio::json {

namespace {

template <class T>
void appendInteger(std::string& out, T value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }

    // Scientific form of the shortest round-trip digits: [-]d[.ddd]e±XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos))
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());

    if (value < 0)
        out.push_back('-');
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-4 && magnitude < 1e17) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
            return;
        }
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integerDigits);
            out.push_back('.');
            out.append(digits, integerDigits, std::string::npos);
        }
        return;
    }

    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    appendInteger(out, std::abs(exponent));
}

void appendString(std::string& out, const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Writes scalars; returns false for arrays and objects, which the callers lay out.
bool appendScalar(std::string& out, const Value& value)
{
    switch (jsonType(value)) {
    case JsonType::Null: out += "null"; return true;
    case JsonType::Bool: out += *value.get_ptr<const Value::boolean_t*>() ? "true" : "false"; return true;
    case JsonType::Signed: appendInteger(out, *value.get_ptr<const Value::number_integer_t*>()); return true;
    case JsonType::Unsigned: appendInteger(out, *value.get_ptr<const Value::number_unsigned_t*>()); return true;
    case JsonType::Double: appendNumber(out, *value.get_ptr<const Value::number_float_t*>()); return true;
    case JsonType::String: appendString(out, *value.get_ptr<const Value::string_t*>()); return true;
    case JsonType::Array:
    case JsonType::Object: break;
    }
    return false;
}

constexpr std::size_t kIndent = 4;

bool isContainer(const Value& value) { return value.is_array() || value.is_object(); }

// Lays out arrays and objects. Compact: no whitespace at all. Pretty: an object puts
// each member on its own line at indent + 4; an array of scalars stays on one line with
// ", " between elements; an array holding an array or object puts each element on its
// own line; closing brackets go back to the parent's indent.
void appendValue(std::string& out, const Value& value, bool pretty, std::size_t indent)
{
    if (appendScalar(out, value))
        return;
    const auto newLine = [&](std::size_t spaces) {
        out.push_back('\n');
        out.append(spaces, ' ');
    };
    if (const auto* array = value.get_ptr<const Value::array_t*>()) {
        bool eachOnOwnLine = false;
        for (const Value& element : *array)
            eachOnOwnLine = eachOnOwnLine || (pretty && isContainer(element));
        const char* separator = (pretty && !eachOnOwnLine) ? ", " : ",";
        out.push_back('[');
        bool first = true;
        for (const Value& element : *array) {
            if (!first)
                out += separator;
            first = false;
            if (eachOnOwnLine)
                newLine(indent + kIndent);
            appendValue(out, element, pretty, indent + kIndent);
        }
        if (eachOnOwnLine)
            newLine(indent);
        out.push_back(']');
        return;
    }
    const auto* object = value.get_ptr<const Value::object_t*>();
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : *object) {
        if (!first)
            out.push_back(',');
        first = false;
        if (pretty)
            newLine(indent + kIndent);
        appendString(out, key);
        out += pretty ? ": " : ":";
        appendValue(out, member, pretty, indent + kIndent);
    }
    if (pretty && !first)
        newLine(indent);
    out.push_back('}');
}

void writeText(std::ostream& out, const std::string& text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out)
        throw SerializationError("Failed to write JSON text to the output stream.");
}

} // namespace

std::string formatNumber(double value)
{
    std::string out;
    appendNumber(out, value);
    return out;
}

std::string toPrettyString(const Value& value)
{
    std::string out;
    appendValue(out, value, /*pretty=*/true, 0);
    out.push_back('\n');
    return out;
}

std::string toCompactString(const Value& value)
{
    std::string out;
    appendValue(out, value, /*pretty=*/false, 0);
    return out;
}

void writePretty(std::ostream& out, const Value& value) { writeText(out, toPrettyString(value)); }

void writeCompact(std::ostream& out, const Value& value) { writeText(out, toCompactString(value)); }

} // namespace qvnio::json
