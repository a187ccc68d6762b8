/*
 * Compares leaves with their defaults and turns text into the literal a kind accepts. An empty
 * result means refusal, so the leaf checks test for null before reading; accepted numbers and
 * booleans come back unchanged, while strings gain quotes.
 */
#include "settings/SettingValues.h"

#include <cstring>
#include <locale>
#include <sstream>

namespace qvnx::settings {

namespace {

// True when standard formatted extraction reads a T from the start of `text` (leading white
// space skipped, in range); what follows the number is not examined.
template <class T>
bool startsWithNumber(const char* text)
{
    std::istringstream in{std::string(text)};
    // A new stream takes the global locale; the classic one keeps '.' as the decimal point
    // whatever the program has set.
    in.imbue(std::locale::classic());
    T number{};
    in >> number;
    // Reaching the end of the text is no failure, but overflow is: as std::int32_t, 2147483647
    // passes and 2147483648 does not.
    return !in.fail();
}

std::string quoted(const char* text)
{
    std::string result;
    result.reserve(std::strlen(text) + 2);
    result += '"';
    result += text;
    result += '"';
    return result;
}

} // namespace

bool SettingBase::isDefault() const { return false; }

std::string SettingBase::checkText(const char*) const { return {}; }

bool SettingBool::isDefault() const { return value == defaultValue; }

std::string SettingBool::checkText(const char* text) const
{
    if (text && (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0))
        return text;
    return {};
}

bool SettingInt::isDefault() const { return value == defaultValue; }

std::string SettingInt::checkText(const char* text) const
{
    if (text && startsWithNumber<std::int32_t>(text))
        return text;
    return {};
}

bool SettingDouble::isDefault() const { return value == defaultValue; }

std::string SettingDouble::checkText(const char* text) const
{
    if (text && startsWithNumber<double>(text))
        return text;
    return {};
}

bool SettingString::isDefault() const { return value == defaultValue; }

std::string SettingString::checkText(const char* text) const
{
    if (!text)
        return {};
    // Empty text yields a pair of quotes, which stays distinct from the empty refusal.
    return quoted(text);
}

std::string checkEnumText(const char* text)
{
    if (!text)
        return {};
    const std::size_t length = std::strlen(text);
    // The length test comes first because length - 1 would wrap around for empty text.
    if (length > 0 && text[0] == '"' && text[length - 1] == '"')
        return text;
    return quoted(text);
}

} // namespace qvnx::settings
