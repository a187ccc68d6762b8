/*
 * Converts a JSON value to a bool, a 32-bit integer, a double or a string, choosing the path by
 * the kind of value held. Text goes through two parsers with different strictness: the integer one
 * requires digits to the end, while the double one takes the number at the start and ignores what
 * follows. Kinds without a conversion raise an error, whereas the string conversion falls back to
 * the compact writer.
 */
#include "config/json/Convert.h"

#include "config/json/Writer.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>

namespace qvnio::json {

namespace {

using DomainError = JsonRuntimeError<std::domain_error>;
using RuntimeError = JsonRuntimeError<std::runtime_error>;
using ArgumentError = JsonRuntimeError<std::invalid_argument>;

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t lowBits(std::uint64_t value)
{
    // Modular conversion (defined since C++20).
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The bounds lie one beyond the range and are exclusive, so a fraction that truncates into the
// range is accepted: 2147483647.9 gives 2147483647 and -2147483648.5 gives -2147483648.
std::int32_t doubleToInt32(double value)
{
    // Converting an out-of-range double to an integer is undefined, so the range is
    // tested first; NaN fails both comparisons.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t stringToInt32(const std::string& text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    if (i == text.size())
        throw RuntimeError(kInvalidNumber);
    // The digits are collected as a positive number, so a negative text may go one further:
    // "-2147483648" is accepted, "2147483648" overflows.
    const std::int64_t limit = negative ? -kInt32Min : kInt32Max;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            throw RuntimeError(kInvalidDigit);
        magnitude = magnitude * 10 + (c - '0');
        // Testing after each digit keeps magnitude small enough that the next multiplication fits
        // in 64 bits, however long the text is.
        if (magnitude > limit)
            throw RuntimeError(kIntegerOverflow);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// The "C" locale as a locale_t object, so that reading a number never depends on the
// process locale.
locale_t classicLocale()
{
    // Created on the first call and kept for the life of the process. A failed creation is kept
    // too, so later calls throw again.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (locale == locale_t{})
        throw std::runtime_error("The C locale is not available.");
    return locale;
}

double stringToDouble(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, classicLocale());
    // strtod_l leaves end at begin when it reads no number; "12abc" moves it and gives 12.
    if (end == begin)
        throw ArgumentError(kStringToDoubleFailed);
    return value;
}

} // namespace

bool asBool(const Value& value)
{
    // Doubles and strings are refused, even 1.0 and "true".
    switch (jsonType(value)) {
    case JsonType::Bool: return *value.get_ptr<const Value::boolean_t*>();
    case JsonType::Signed: return *value.get_ptr<const Value::number_integer_t*>() != 0;
    case JsonType::Unsigned: return *value.get_ptr<const Value::number_unsigned_t*>() != 0;
    default: throw DomainError(kNotABool);
    }
}

std::int32_t asInt32(const Value& value)
{
    switch (jsonType(value)) {
    case JsonType::Signed: return lowBits(static_cast<std::uint64_t>(*value.get_ptr<const Value::number_integer_t*>()));
    case JsonType::Unsigned: return lowBits(*value.get_ptr<const Value::number_unsigned_t*>());
    case JsonType::Double: return doubleToInt32(*value.get_ptr<const Value::number_float_t*>());
    case JsonType::Bool: return *value.get_ptr<const Value::boolean_t*>() ? 1 : 0;
    case JsonType::String: return stringToInt32(*value.get_ptr<const Value::string_t*>());
    default: throw DomainError(kNotAnInteger);
    }
}

double asDouble(const Value& value)
{
    switch (jsonType(value)) {
    // Integers beyond 2^53 may be rounded to a neighbouring double: 9007199254740993 becomes
    // 9007199254740992.
    case JsonType::Signed: return static_cast<double>(*value.get_ptr<const Value::number_integer_t*>());
    case JsonType::Unsigned: return static_cast<double>(*value.get_ptr<const Value::number_unsigned_t*>());
    case JsonType::Double: return *value.get_ptr<const Value::number_float_t*>();
    case JsonType::String: return stringToDouble(*value.get_ptr<const Value::string_t*>());
    default: throw ArgumentError(kNotADouble);
    }
}

std::string asString(const Value& value)
{
    // Returned raw, without the quotes and escapes the writer would add.
    if (const auto* text = value.get_ptr<const Value::string_t*>())
        return *text;
    return toCompactString(value);
}

} // namespace qvnio::json
