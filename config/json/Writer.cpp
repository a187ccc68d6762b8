/*
 * Produces JSON text from a Value in a compact or a pretty layout, with its own formatting of
 * numbers and strings. The string functions run a TextBuilder over the value, which appends
 * scalars directly and recurses into arrays and objects. A null options pointer selects the
 * compact layout throughout the builder. The stream functions build the complete text first and
 * only then write it, so an error while building leaves the stream untouched.
 */
#include "config/json/Writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace qvnio::json {

namespace {

template <class T>
void appendInteger(std::string& out, T value)
{
    // The longest 64-bit integers take 20 characters, sign included. to_chars adds no terminator,
    // so result.ptr marks the end.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendNumber(std::string& out, double value)
{
    // JSON has no form for NaN or infinity. The null written instead does not read back through
    // asDouble, which throws for it.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Zero is handled apart to keep its sign and because the magnitude test below would send it to
    // the exponent form.
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }

    // Scientific form of the shortest round-trip digits: [-]d[.ddd]e±XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // For 1234.5 the text is "1.2345e+03", which splits into the digits "12345" and the exponent
    // 3; sign and point are dropped here and put back below.
    const std::size_t ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos))
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());

    if (value < 0)
        out.push_back('-');
    const double magnitude = std::fabs(value);
    // Plain notation covers 0.0001 up to, but not including, 1e17; other magnitudes get an
    // exponent.
    if (magnitude >= 1e-4 && magnitude < 1e17) {
        if (exponent < 0) {
            out += "0.";
            // 0.0015 has the digits "15" and the exponent -3, so two zeros follow the point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
            return;
        }
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        // 1200 has the digits "12" and four integer places, so it is padded to "1200" and gets
        // ".0". Without that suffix parse() would read it back as an integer.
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

    // The exponent is written again without leading zeros: 1e-7 gives "1e-7" and 1.5e300 gives
    // "1.5e+300".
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

bool isContainer(const Value& value) { return value.is_array() || value.is_object(); }

// Builds the text of one value. Without options the text is compact (no whitespace at all);
// with them it is pretty: an object puts each member on its own line one level deeper; an
// array of scalars stays on one line while the line fits the limit, otherwise it and an
// array holding an array or object put each element on its own line; closing brackets go
// back to the parent's level.
class TextBuilder {
public:
    explicit TextBuilder(const EncodeOptions* pretty) : pretty_(pretty) {}

    // The depth is the nesting level of the line the value starts on; closing brackets return to
    // it.
    void append(const Value& value, std::size_t depth)
    {
        if (appendScalar(out_, value))
            return;
        if (const auto* array = value.get_ptr<const Value::array_t*>())
            appendArray(*array, depth);
        else
            appendObject(*value.get_ptr<const Value::object_t*>(), depth);
    }

    // Needs a builder with options, as pretty_ is used without a test.
    void endLine() { out_ += pretty_->newLine; }

    std::string take() { return std::move(out_); }

private:
    void lineBreak(std::size_t depth)
    {
        out_ += pretty_->newLine;
        // Taken before the indentation is added, so indentation and a member's key count towards
        // the line length limit.
        lineStart_ = out_.size();
        out_.append(depth * pretty_->indent, ' ');
    }

    void appendArray(const Value::array_t& array, std::size_t depth)
    {
        bool holdsContainer = false;
        for (const Value& element : array)
            holdsContainer = holdsContainer || isContainer(element);
        if (!pretty_ || !holdsContainer) {
            // One line; a pretty line that outgrows the limit is taken back and broken.
            const std::size_t start = out_.size();
            appendElements(array, depth, /*eachOnOwnLine=*/false);
            // A line exactly at the limit stays, and a comma added later by the parent is not
            // counted. An empty array stays "[]" whatever the length, as breaking it would gain
            // nothing.
            if (!pretty_ || out_.size() - lineStart_ <= pretty_->lineLengthLimit || array.empty())
                return;
            // Cutting the text back undoes the attempt completely: the elements are scalars here,
            // so no line break has moved lineStart_.
            out_.resize(start);
        }
        appendElements(array, depth, /*eachOnOwnLine=*/true);
    }

    void appendElements(const Value::array_t& array, std::size_t depth, bool eachOnOwnLine)
    {
        out_.push_back('[');
        bool first = true;
        for (const Value& element : array) {
            // The comma goes before each element but the first, so none trails; its space is left
            // out when a line break follows.
            if (!first)
                appendComma(!eachOnOwnLine);
            first = false;
            if (eachOnOwnLine)
                lineBreak(depth + 1);
            append(element, depth + 1);
        }
        if (eachOnOwnLine)
            lineBreak(depth);
        out_.push_back(']');
    }

    void appendObject(const Value::object_t& object, std::size_t depth)
    {
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, member] : object) {
            if (!first)
                appendComma(/*nextOnSameLine=*/false);
            first = false;
            if (pretty_)
                lineBreak(depth + 1);
            appendString(out_, key);
            out_.push_back(':');
            if (pretty_ && pretty_->spaceAfterColon)
                out_.push_back(' ');
            append(member, depth + 1);
        }
        // An empty object skips this break and stays "{}".
        if (pretty_ && !first)
            lineBreak(depth);
        out_.push_back('}');
    }

    void appendComma(bool nextOnSameLine)
    {
        out_.push_back(',');
        if (pretty_ && pretty_->spaceAfterComma && nextOnSameLine)
            out_.push_back(' ');
    }

    const EncodeOptions* pretty_;
    std::string out_;
    // Offset in out_ of the current line's first character; 0 is right for the first line, which
    // no lineBreak starts.
    std::size_t lineStart_ = 0;
};

void checkOptions(const EncodeOptions& options)
{
    // The line end is placed between tokens, where JSON allows only whitespace; other characters
    // would spoil the text.
    const bool lineBreaksOnly = options.newLine.find_first_not_of("\r\n") == std::string::npos;
    if (options.newLine.empty() || !lineBreaksOnly)
        throw std::invalid_argument("The line end of the JSON encoder must be made of '\\r' and '\\n'.");
}

void writeText(std::ostream& out, const std::string& text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing before the test brings out failures that buffering would otherwise hide until after
    // the return.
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

std::string toPrettyString(const Value& value, const EncodeOptions& options)
{
    // Checked before building, so a bad line end throws even for a scalar.
    checkOptions(options);
    TextBuilder text(&options);
    text.append(value, 0);
    text.endLine();
    return text.take();
}

std::string toCompactString(const Value& value)
{
    TextBuilder text(nullptr);
    text.append(value, 0);
    return text.take();
}

void writePretty(std::ostream& out, const Value& value, const EncodeOptions& options)
{
    writeText(out, toPrettyString(value, options));
}

// Unlike the pretty form, this ends without a line end.
void writeCompact(std::ostream& out, const Value& value) { writeText(out, toCompactString(value)); }

} // namespace qvnio::json
