/*
 * Builds the one parameter store of the process and gives read access to it. buildDefaultProfile()
 * gathers the four built-in tables in a local profile and moves it into the store; the slot
 * accessors then reach their table through currentProfile(). It has to run before the first
 * accessor call, because no accessor creates a profile on demand. The returned references point
 * into the store's own vectors.
 */
#include "settings/ParameterStore.h"

#include <cassert>
#include <utility>

namespace qvnx::parameters {

FlagParameter::FlagParameter(std::string id_, std::string description_, bool initial, bool hidden_)
    : id(std::move(id_)), description(std::move(description_)), hidden(hidden_), value(initial), defaultValue(initial)
{
}

RealParameter::RealParameter(std::string id_, std::string description_, double initial, double minimum_,
                             double maximum_, bool hidden_)
    : id(std::move(id_)), description(std::move(description_)), hidden(hidden_), value(initial), defaultValue(initial),
      minimum(minimum_), maximum(maximum_)
{
}

IntParameter::IntParameter(std::string id_, std::string description_, std::int32_t initial, std::int32_t minimum_,
                           std::int32_t maximum_, std::string rangeText_, bool hidden_)
    : id(std::move(id_)), description(std::move(description_)), hidden(hidden_), value(initial), defaultValue(initial),
      minimum(minimum_), maximum(maximum_), rangeText(std::move(rangeText_))
{
}

// `value` is declared before `defaultValue` and so initialised first; the copy is therefore taken
// before `initial` is moved from.
StringParameter::StringParameter(std::string id_, std::string description_, std::string initial,
                                 std::string validValues_, bool hidden_)
    : id(std::move(id_)), description(std::move(description_)), hidden(hidden_), value(initial),
      defaultValue(std::move(initial)), validValues(std::move(validValues_))
{
}

ParameterStore& parameterStore()
{
    static ParameterStore store;
    return store;
}

void buildDefaultProfile()
{
    ParameterProfile profile;
    profile.flags = buildFlagEntries();
    profile.reals = buildRealEntries();
    profile.ints = buildIntEntries();
    profile.strings = buildStringEntries();
    ParameterStore& store = parameterStore();
    // A second call would append another profile while index 0 stays current, and the growing
    // vector could invalidate references to entries handed out earlier.
    store.profiles.push_back(std::move(profile));
    store.current = 0;
}

namespace {

const ParameterProfile& currentProfile()
{
    const ParameterStore& store = parameterStore();
    assert(store.current < store.profiles.size() && "buildDefaultProfile() has not run");
    return store.profiles[store.current];
}

} // namespace

const FlagParameter& flagParameter(std::int32_t slot)
{
    // The range is asserted on the signed value, since the cast below would turn -1 into a huge
    // index.
    assert(slot >= 0 && slot < kFlagSlotCount);
    return currentProfile().flags[static_cast<std::size_t>(slot)];
}

const RealParameter& realParameter(std::int32_t slot)
{
    assert(slot >= 0 && slot < kRealSlotCount);
    return currentProfile().reals[static_cast<std::size_t>(slot)];
}

const IntParameter& intParameter(std::int32_t slot)
{
    assert(slot >= 0 && slot < kIntSlotCount);
    return currentProfile().ints[static_cast<std::size_t>(slot)];
}

const StringParameter& stringParameter(std::int32_t slot)
{
    assert(slot >= 0 && slot < kStringSlotCount);
    return currentProfile().strings[static_cast<std::size_t>(slot)];
}

} // namespace qvnx::parameters
