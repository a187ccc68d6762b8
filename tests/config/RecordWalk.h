#pragma once

#include "config/RecordBinding.h"
#include "config/SettingsBindings.h"

#include <array>
#include <concepts>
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

    // `marked`: whether the setting must be marked for writing (leaves with a built-in default).
    void checkFlags(const SettingBase& setting, bool marked, bool holdsDefault);
    void reportPresent();
    void reportDifference();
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
        // An array with a default list is marked for writing; one without (the export list,
        // the camera position) is built bare, with neither flag set.
        if constexpr (std::equality_comparable<typename T::Element>)
            walk.checkFlags(value, !value.defaultValue.empty(), value.value == value.defaultValue);
        else
            walk.checkFlags(value, !value.defaultValue.empty(), value.value.empty() && value.defaultValue.empty());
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

template <class E>
void walkListDifferences(const std::vector<E>& a, const std::vector<E>& b, Walk& walk);
template <class C, std::size_t... I>
void walkAlternativeDifferences(const C& a, const C& b, Walk& walk, std::index_sequence<I...>);

// Reports every place where a and b differ: a leaf in its value, default, flags or bounds; an
// array in either list; an optional in presence or contents; a choice in the alternative held
// or its contents; a record in its own flags or any member.
template <class T>
void walkDifferences(const T& a, const T& b, Walk& walk)
{
    if constexpr (std::is_same_v<T, std::optional<bool>>) {
        if (a != b)
            walk.reportDifference();
    } else if constexpr (isOptional<T>) {
        if (a.has_value() != b.has_value())
            walk.reportDifference();
        else if (a.has_value())
            walkDifferences(*a, *b, walk);
    } else {
        if (a.name != b.name || a.explicitlySet != b.explicitlySet || a.writeDefault != b.writeDefault)
            walk.reportDifference();
        if constexpr (LeafSetting<T>) {
            bool same = a.value == b.value && a.defaultValue == b.defaultValue;
            if constexpr (requires { a.minimum; })
                same = same && a.minimum == b.minimum && a.maximum == b.maximum;
            if (!same)
                walk.reportDifference();
        } else if constexpr (ArraySetting<T>) {
            walkListDifferences(a.value, b.value, walk);
            walkListDifferences(a.defaultValue, b.defaultValue, walk);
        } else if constexpr (ChoiceSetting<T>) {
            if (a.index() != b.index())
                walk.reportDifference();
            else
                walkAlternativeDifferences<T>(a, b, walk, std::make_index_sequence<T::kAlternativeCount>{});
        } else {
            static_assert(BoundRecord<T>, "a settings record with a binding");
            forEachMember<T>([&](const auto& descriptor) {
                walk.enterMember(descriptor.key);
                walkDifferences(a.*descriptor.pointer, b.*descriptor.pointer, walk);
                walk.leave();
            });
        }
    }
}

template <class E>
void walkListDifferences(const std::vector<E>& a, const std::vector<E>& b, Walk& walk)
{
    if (a.size() != b.size()) {
        walk.reportDifference();
        return;
    }
    for (std::size_t index = 0; index < a.size(); ++index) {
        if constexpr (std::is_same_v<E, double>) {
            if (a[index] != b[index])
                walk.reportDifference();
        } else {
            walk.enterMember(std::to_string(index));
            walkDifferences(a[index], b[index], walk);
            walk.leave();
        }
    }
}

template <class C, std::size_t... I>
void walkAlternativeDifferences(const C& a, const C& b, Walk& walk, std::index_sequence<I...>)
{
    auto one = [&]<std::size_t Index>() {
        if (a.index() == Index) {
            walk.enterAlternative(alternativeKey<typename C::template Alternative<Index>>());
            walkDifferences(a.template get<Index>(), b.template get<Index>(), walk);
            walk.leave();
        }
    };
    (one.template operator()<I>(), ...);
}

// The places where a and b differ; empty when they are equal member by member.
template <class T>
Problems differences(const T& a, const T& b, std::string_view root)
{
    Walk walk(root);
    walkDifferences(a, b, walk);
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
