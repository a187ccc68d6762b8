#pragma once

#include "config/RecordBinding.h"
#include "config/SettingsBindings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Test helpers over the descriptors of the settings records. The walk is instantiated for
// every record, so the code made per settings type is kept to a few calls; the work is done
// in RecordWalk.cpp.
namespace recordwalk {

using namespace qvnx::settings;

using Problems = std::vector<std::string>;

// The state of one walk: where it is, what it found, and which keys of the outermost record
// it passes over.
class Walk {
public:
    explicit Walk(std::string_view root, std::set<std::string_view> skip = {});

    void enterMember(std::string_view key);
    void enterAlternative(std::string_view key);
    void leave();
    // True for a key of the outermost record that the walk passes over.
    bool skips(std::string_view key) const;

    void checkFlags(const SettingBase& setting, bool leaf, bool holdsDefault);
    void reportPresent();
    void reportAlternative(std::uint8_t index);

    Problems problems;

private:
    std::string where() const;

    std::vector<std::string> path_;
    std::set<std::string_view> skip_;
};

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// Leaves hold their built-in default, not explicitly set and marked for writing; optional
// members are absent; choices hold alternative 0; records and choices carry empty names and
// clear flags.
template <class T>
void walkDefaults(const T& value, Walk& walk)
{
    if constexpr (LeafSetting<T>) {
        walk.checkFlags(value, true, value.isDefault());
    } else if constexpr (ArraySetting<T>) {
        walk.checkFlags(value, true, value.value == value.defaultValue);
    } else if constexpr (isOptional<T>) {
        if (value.has_value())
            walk.reportPresent();
    } else if constexpr (ChoiceSetting<T>) {
        walk.checkFlags(value, false, true);
        if (value.index() != 0) {
            walk.reportAlternative(value.index());
        } else {
            walk.enterAlternative(alternativeKey<typename T::template Alternative<0>>());
            walkDefaults(value.template get<0>(), walk);
            walk.leave();
        }
    } else {
        static_assert(BoundRecord<T>, "a settings record with a binding");
        walk.checkFlags(value, false, true);
        forEachMember<T>([&](const auto& descriptor) {
            if (walk.skips(descriptor.key))
                return;
            walk.enterMember(descriptor.key);
            walkDefaults(value.*descriptor.pointer, walk);
            walk.leave();
        });
    }
}

// The problems walkDefaults finds; empty when `value` is as default construction leaves it.
// Members of the outermost record whose keys are in `skip` are not looked at.
template <class T>
Problems defaultsProblems(const T& value, std::string_view root, std::set<std::string_view> skip = {})
{
    Walk walk(root, std::move(skip));
    walkDefaults(value, walk);
    return std::move(walk.problems);
}

// R's member keys and kinds in declaration order, and the facts of each, built at compile
// time.
template <BoundRecord R>
constexpr std::array<std::string_view, memberCount<R>()> keyArray()
{
    std::array<std::string_view, memberCount<R>()> keys{};
    std::size_t next = 0;
    forEachMember<R>([&](const auto& descriptor) { keys[next++] = descriptor.key; });
    return keys;
}

template <BoundRecord R>
constexpr std::array<MemberKind, memberCount<R>()> kindArray()
{
    std::array<MemberKind, memberCount<R>()> kinds{};
    std::size_t next = 0;
    forEachMember<R>([&](const auto& descriptor) { kinds[next++] = descriptor.kind; });
    return kinds;
}

template <BoundRecord R>
constexpr std::array<const SchemaFacts*, memberCount<R>()> factsArray()
{
    std::array<const SchemaFacts*, memberCount<R>()> facts{};
    std::size_t next = 0;
    forEachMember<R>([&](const auto& descriptor) { facts[next++] = &descriptor.facts; });
    return facts;
}

template <BoundRecord R>
std::vector<std::string_view> keysOf()
{
    static constexpr auto keys = keyArray<R>();
    return {keys.begin(), keys.end()};
}

template <BoundRecord R>
std::vector<MemberKind> kindsOf()
{
    static constexpr auto kinds = kindArray<R>();
    return {kinds.begin(), kinds.end()};
}

const SchemaFacts* findFacts(const std::vector<std::string_view>& keys, const SchemaFacts* const* facts,
                             std::string_view key);

// The facts of R's member `key`, or null.
template <BoundRecord R>
const SchemaFacts* factsOf(std::string_view key)
{
    static constexpr auto facts = factsArray<R>();
    return findFacts(keysOf<R>(), facts.data(), key);
}

} // namespace recordwalk
