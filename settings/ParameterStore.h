#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The flat parameter store: a process-wide table of named, typed parameters with built-in
// values, apart from the settings records. An id is a group key, a colon and a name
// ("decimation:method"). Readers take an entry by kind and fixed slot; the id maps resolve ids
// to slots for the documentation writer (ParameterDocumentation.h).
//
// Life cycle: the four id maps are built during static initialisation (Flag, Real, Int,
// String); `main` calls buildDefaultProfile() once before the command line is parsed; after
// that nothing writes the store, so every reader sees the built-in values and any thread may
// read without locking.

namespace qvnx::parameters {

inline constexpr std::int32_t kFlagSlotCount = 64;
inline constexpr std::int32_t kRealSlotCount = 36;
inline constexpr std::int32_t kIntSlotCount = 75;
inline constexpr std::int32_t kStringSlotCount = 60;

// Every entry is a plain value type. One initial value goes into both `value` and
// `defaultValue`. A default-constructed entry is an empty slot: empty texts, hidden, zeros.
struct FlagParameter {
    std::string id;
    std::string description;
    bool hidden = true;
    bool value = false;
    bool defaultValue = false;

    FlagParameter() = default;
    FlagParameter(std::string id, std::string description, bool initial, bool hidden);
};

// `minimum` and `maximum` only document the range; nothing enforces them.
struct RealParameter {
    std::string id;
    std::string description;
    bool hidden = true;
    double value = 0.0;
    double defaultValue = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;

    RealParameter() = default;
    RealParameter(std::string id, std::string description, double initial, double minimum, double maximum, bool hidden);
};

// A non-empty `rangeText` is documented in place of the numeric range.
struct IntParameter {
    std::string id;
    std::string description;
    bool hidden = true;
    std::int32_t value = 0;
    std::int32_t defaultValue = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::string rangeText;

    IntParameter() = default;
    IntParameter(std::string id, std::string description, std::int32_t initial, std::int32_t minimum,
                 std::int32_t maximum, std::string rangeText, bool hidden);
};

// `validValues` is free-form documentation text; it is never parsed.
struct StringParameter {
    std::string id;
    std::string description;
    bool hidden = true;
    std::string value;
    std::string defaultValue;
    std::string validValues;

    StringParameter() = default;
    StringParameter(std::string id, std::string description, std::string initial, std::string validValues, bool hidden);
};

// Four tables, each a vector whose position is the slot.
struct ParameterProfile {
    std::vector<FlagParameter> flags;
    std::vector<RealParameter> reals;
    std::vector<IntParameter> ints;
    std::vector<StringParameter> strings;
};

struct ParameterStore {
    std::vector<ParameterProfile> profiles;
    std::uint64_t current = 0;
    // Profile name to profile index; nothing fills it.
    std::map<std::string, std::uint64_t> profileIndex;
};

// A documentation group: its display title and the id prefix before the colon.
struct ParameterGroup {
    std::string title;
    std::string key;
};

// The one store of the process (empty until buildDefaultProfile()).
ParameterStore& parameterStore();

// The built-in tables, every slot first empty, then filled from the built-in rows.
std::vector<FlagParameter> buildFlagEntries();
std::vector<RealParameter> buildRealEntries();
std::vector<IntParameter> buildIntEntries();
std::vector<StringParameter> buildStringEntries();

// Appends the built-in tables as one profile and makes profile 0 current.
void buildDefaultProfile();

// The entry at `slot` of the current profile. Slots are the constants of the built-in tables
// (Flag 0 to 63, Real 0 to 35, Int 0 to 74, String 0 to 59); debug builds assert the range
// and that a profile exists.
const FlagParameter& flagParameter(std::int32_t slot);
const RealParameter& realParameter(std::int32_t slot);
const IntParameter& intParameter(std::int32_t slot);
const StringParameter& stringParameter(std::int32_t slot);

// Id to slot, one pair per filled slot of the built-in tables, keys in byte order.
using ParameterIndex = std::map<std::string, std::int32_t>;
ParameterIndex buildFlagIndex();
ParameterIndex buildRealIndex();
ParameterIndex buildIntIndex();
ParameterIndex buildStringIndex();

// The four maps, built during static initialisation; do not read them from another static
// initialiser.
extern const ParameterIndex flagIndex;
extern const ParameterIndex realIndex;
extern const ParameterIndex intIndex;
extern const ParameterIndex stringIndex;

// The 18 documentation groups, "General" / "general" to "Visibility" / "visibility".
std::vector<ParameterGroup> buildDocumentationGroups();

} // namespace qvnx::parameters
