/*
 * Renders the current parameter profile as JSON-style metadata and splits comma-separated text.
 * The full document is built group by group, and each group passes its flags, integers, reals and
 * strings in turn through one shared writer. That writer walks an id index, picks the visible
 * entries whose id starts with the group's key and asks a small callback for the default and range
 * texts.
 */
#include "settings/ParameterDocumentation.h"

#include "settings/ParameterStore.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string_view>

namespace qvnx::parameters {

namespace {

// printf-style formatting of one double in the C locale (nothing here calls setlocale).
std::string formatDouble(const char* format, double value)
{
    // The longest text used here, a %.17g value with sign, point and three-digit exponent, takes
    // 24 characters, well within the buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string realDefault(double value) { return formatDouble("%g", value); }

// The largest finite doubles stand for unbounded ends.
std::string realRange(double minimum, double maximum)
{
    constexpr double kLargest = std::numeric_limits<double>::max();
    // Seventeen significant digits let a bound read back as the same double, so 0.1 prints as
    // 0.10000000000000001, while defaults keep the shorter %g form.
    const std::string lower = minimum == -kLargest ? "-inf" : formatDouble("%.17g", minimum);
    const std::string upper = maximum == kLargest ? "inf" : formatDouble("%.17g", maximum);
    return "{" + lower + " .. " + upper + "}";
}

// A range text set on the entry wins over its numeric bounds. Otherwise the int32 extremes count
// as unbounded: 0 and 2147483647 give "{0 .. inf}".
std::string intRange(const IntParameter& entry)
{
    if (!entry.rangeText.empty())
        return entry.rangeText;
    const std::string lower =
        entry.minimum == std::numeric_limits<std::int32_t>::min() ? "-inf" : std::to_string(entry.minimum);
    const std::string upper =
        entry.maximum == std::numeric_limits<std::int32_t>::max() ? "inf" : std::to_string(entry.maximum);
    return "{" + lower + " .. " + upper + "}";
}

// A plain prefix test with no separator check: key "ab" also takes in "abc", and an empty key
// matches every id.
bool inGroup(const std::string& id, const std::string& key)
{
    return id.size() >= key.size() && id.compare(0, key.size(), key) == 0;
}

// Writes the entries of one kind that belong to the group, walking the kind's id map;
// `written` carries across the kinds so that the comma rule spans them.
template <class Entry, class Values>
void writeKind(std::ostream& out, const std::string& key, const ParameterIndex& index, const std::vector<Entry>& table,
               std::string_view type, Values values, bool& written)
{
    // The index sets the output order and each slot is a position in table, so both must belong to
    // the same kind.
    for (const auto& [id, slot] : index) {
        const Entry& entry = table[static_cast<std::size_t>(slot)];
        if (entry.hidden || !inGroup(entry.id, key))
            continue;
        const auto [defaultText, rangeText] = values(entry);
        // The comma goes out before an entry, not after it, so skipped entries leave no stray
        // comma and the last one has none trailing.
        if (written)
            out << ",\n";
        written = true;
        out << "    \"" << entry.id << "\": {\n"
            << "      \"Type\": \"" << type << "\",\n"
            << "      \"Default\": \"" << defaultText << "\",\n"
            << "      \"Valid Range\": \"" << rangeText << "\",\n"
            << "      \"Description\": \"" << entry.description << "\"\n"
            << "    }";
    }
}

// writeKind unpacks this by position, so the default must stay ahead of the range.
struct MemberTexts {
    std::string defaultText;
    std::string rangeText;
};

} // namespace

std::ostream& writeGroupMetadata(std::ostream& out, const std::string& title, const std::string& key)
{
    const ParameterStore& store = parameterStore();
    const ParameterProfile& profile = store.profiles.at(store.current);
    out << "  \"" << title << "\": {\n";
    bool written = false;
    writeKind(
        out, key, flagIndex, profile.flags, "Flag",
        [](const FlagParameter& entry) {
            return MemberTexts{entry.defaultValue ? "true" : "false", "{true, false}"};
        },
        written);
    writeKind(
        out, key, intIndex, profile.ints, "Int",
        [](const IntParameter& entry) {
            return MemberTexts{std::to_string(entry.defaultValue), intRange(entry)};
        },
        written);
    writeKind(
        out, key, realIndex, profile.reals, "Real",
        [](const RealParameter& entry) {
            return MemberTexts{realDefault(entry.defaultValue), realRange(entry.minimum, entry.maximum)};
        },
        written);
    writeKind(
        out, key, stringIndex, profile.strings, "String",
        [](const StringParameter& entry) {
            return MemberTexts{entry.defaultValue, entry.validValues};
        },
        written);
    // No newline after the brace, so that the caller can put a comma directly behind it.
    out << "\n  }";
    return out;
}

std::string writeConfigMetadata()
{
    std::ostringstream out;
    out << "{\n";
    bool first = true;
    for (const ParameterGroup& group : buildDocumentationGroups()) {
        if (!first)
            out << ",\n";
        first = false;
        writeGroupMetadata(out, group.title, group.key);
    }
    out << "}\n";
    return out.str();
}

// Empty pieces are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty part. The
// result is true for every input.
bool splitCommaList(const std::string& text, std::vector<std::string>& parts)
{
    parts.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            parts.push_back(text.substr(start));
            return true;
        }
        parts.push_back(text.substr(start, comma - start));
        // After a trailing comma start equals the text's length, which substr accepts, so "a,"
        // ends with an empty part.
        start = comma + 1;
    }
}

} // namespace qvnx::parameters
