#include "settings/SettingsEnums.h"

namespace qvnx::settings {
namespace {

// A value is the position of its name: the tables must run 0, 1, 2, … without gaps; no name
// may be empty (the readers refuse the empty string for every enum) or appear twice.
template <SettingsEnum E>
constexpr bool isPositional()
{
    const auto names = enumNames<E>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (static_cast<std::size_t>(names[i].value) != i || names[i].name.empty())
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (names[j].name == names[i].name)
                return false;
    }
    return !names.empty();
}

constexpr bool allPositional()
{
    bool positional = true;
    forEachSettingsEnum([&]<class E>() { positional = positional && isPositional<E>(); });
    return positional;
}

static_assert(std::tuple_size_v<SettingsEnumTypes> == 27);
static_assert(allPositional(), "every settings enum table lists its values 0 to n-1 in order");

} // namespace
} // namespace qvnx::settings
