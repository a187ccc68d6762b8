#pragma once

#include "settings/ParameterStore.h"
#include "tests/settings/DefaultProfile.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qvntest {

// Gives one String entry of the flat parameter store's current profile a value for the
// lifetime of the object (building the default profile first when there is none) and puts
// the old value back afterwards.
class StringParameterOverride {
public:
    StringParameterOverride(std::int32_t slot, std::string value) : slot_(slot)
    {
        parametertest::ensureDefaultProfile();
        saved_ = entry();
        set(std::move(value));
    }
    ~StringParameterOverride() { entry() = saved_; }
    StringParameterOverride(const StringParameterOverride&) = delete;
    StringParameterOverride& operator=(const StringParameterOverride&) = delete;

    void set(std::string value) { entry() = std::move(value); }

private:
    std::string& entry()
    {
        qvnx::parameters::ParameterStore& store = qvnx::parameters::parameterStore();
        return store.profiles[store.current].strings[static_cast<std::size_t>(slot_)].value;
    }

    std::int32_t slot_;
    std::string saved_;
};

} // namespace qvntest
