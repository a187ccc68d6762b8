#pragma once

#include "settings/SettingChoice.h"
#include "settings/SettingValues.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

// How a settings record is bound to JSON: its class name and its members, each with its key,
// member pointer, kind, whether the key is mandatory, and the schema facts of its node.
//
// One record is bound with one macro, inside namespace qvnx::settings, listing the members in
// declaration order (R names the record inside the list):
//
//   QVN_RECORD_BINDING(SDecimator,
//       member("target", &R::target, schema("decimatorTarget")),
//       required("materialOptimization", &R::materialOptimization,
//                schema("materialOptimization").inDefs("__ref_170__")),
//       member("boundaryPreservationFactor", &R::boundaryPreservationFactor,
//              schema("decimation:boundaryPreservationFactor").expert().range(0, 1).defaultsTo("0.5")),
//       member("method", &R::method, schema("decimation:method").expert()));
//
// Reading visits the mandatory members first (in declaration order, which is the order of
// every schema "required" list), then the others in declaration order. A choice alternative
// (one-key wrapper record) binds its single member with `required`.

namespace qvnx::settings {

// The kind of a bound member, derived from its C++ type.
enum class MemberKind : std::uint8_t {
    kLeaf,         // SettingBool, SettingInt, SettingDouble, SettingString, SettingEnum<E>
    kArray,        // SettingArray<T>
    kRecord,       // a settings record
    kChoice,       // a record derived from SettingChoice<...>
    kOptionalLeaf, // std::optional of each of the above
    kOptionalArray,
    kOptionalRecord,
    kOptionalChoice,
    kOptionalBool, // a plain std::optional<bool> ("_empty_")
};

// The "level" annotation of a schema node.
enum class SchemaLevel : std::uint8_t { kBasic, kAdvanced, kExpert, kHidden };

// What the embedded schema says about the node of one member. Only the schema code reads it;
// reading and writing settings never look at it. Built by chaining from `schema(settingId)`:
//   schema("decimation:boundaryPreservationFactor").expert().range(0.0, 1.0).defaultsTo("0.5")
struct SchemaFacts {
    SchemaLevel level = SchemaLevel::kBasic;
    std::string_view settingId;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::string_view pattern;
    // The node's "default" as JSON text ("0.5", "\"auto\"", "[1.0, 2.0]"); empty: none.
    std::string_view schemaDefault;
    // The "$defs" entry the member's node refers to; empty when the node stands inline.
    std::string_view defsName;
    // The element node of an array member.
    const SchemaFacts* items = nullptr;
    std::optional<std::uint32_t> minItems;
    std::optional<std::uint32_t> maxItems;

    constexpr SchemaFacts advanced() const { return at(SchemaLevel::kAdvanced); }
    constexpr SchemaFacts expert() const { return at(SchemaLevel::kExpert); }
    constexpr SchemaFacts hidden() const { return at(SchemaLevel::kHidden); }
    constexpr SchemaFacts at(SchemaLevel nodeLevel) const
    {
        SchemaFacts facts = *this;
        facts.level = nodeLevel;
        return facts;
    }
    constexpr SchemaFacts min(double bound) const
    {
        SchemaFacts facts = *this;
        facts.minimum = bound;
        return facts;
    }
    constexpr SchemaFacts max(double bound) const
    {
        SchemaFacts facts = *this;
        facts.maximum = bound;
        return facts;
    }
    constexpr SchemaFacts range(double lower, double upper) const { return min(lower).max(upper); }
    // "greater than 0": the smallest positive normal double as the minimum.
    constexpr SchemaFacts positive() const { return min(std::numeric_limits<double>::min()); }
    constexpr SchemaFacts matching(std::string_view regex) const
    {
        SchemaFacts facts = *this;
        facts.pattern = regex;
        return facts;
    }
    constexpr SchemaFacts defaultsTo(std::string_view jsonText) const
    {
        SchemaFacts facts = *this;
        facts.schemaDefault = jsonText;
        return facts;
    }
    constexpr SchemaFacts inDefs(std::string_view name) const
    {
        SchemaFacts facts = *this;
        facts.defsName = name;
        return facts;
    }
    constexpr SchemaFacts withItems(const SchemaFacts* element) const
    {
        SchemaFacts facts = *this;
        facts.items = element;
        return facts;
    }
    constexpr SchemaFacts itemCount(std::uint32_t fewest, std::uint32_t most) const
    {
        return fewestItems(fewest).mostItems(most);
    }
    constexpr SchemaFacts fewestItems(std::uint32_t fewest) const
    {
        SchemaFacts facts = *this;
        facts.minItems = fewest;
        return facts;
    }
    constexpr SchemaFacts mostItems(std::uint32_t most) const
    {
        SchemaFacts facts = *this;
        facts.maxItems = most;
        return facts;
    }
};

// The facts of a "basic" node with this "settingid" (empty for the few nodes without one).
constexpr SchemaFacts schema(std::string_view settingId = {})
{
    SchemaFacts facts;
    facts.settingId = settingId;
    return facts;
}

namespace binding_detail {

// std::make_tuple, but through the tuple's element-copy constructor, which compiles markedly
// faster than its forwarding one for the long member lists of the settings records.
template <class... D>
constexpr std::tuple<D...> descriptorTuple(const D&... descriptors)
{
    return std::tuple<D...>(descriptors...);
}

template <class T>
struct OptionalInner {
    static constexpr bool isOptional = false;
};
template <class T>
struct OptionalInner<std::optional<T>> {
    static constexpr bool isOptional = true;
    using Type = T;
};

template <class M>
constexpr MemberKind plainKind()
{
    if constexpr (LeafSetting<M>)
        return MemberKind::kLeaf;
    else if constexpr (ArraySetting<M>)
        return MemberKind::kArray;
    else if constexpr (ChoiceSetting<M>)
        return MemberKind::kChoice;
    else {
        static_assert(std::is_base_of_v<SettingBase, M>, "a bound member must be a setting");
        return MemberKind::kRecord;
    }
}

} // namespace binding_detail

template <class M>
constexpr MemberKind memberKindOf()
{
    using Inner = binding_detail::OptionalInner<M>;
    if constexpr (!Inner::isOptional) {
        return binding_detail::plainKind<M>();
    } else if constexpr (std::is_same_v<typename Inner::Type, bool>) {
        return MemberKind::kOptionalBool;
    } else {
        switch (binding_detail::plainKind<typename Inner::Type>()) {
        case MemberKind::kLeaf: return MemberKind::kOptionalLeaf;
        case MemberKind::kArray: return MemberKind::kOptionalArray;
        case MemberKind::kChoice: return MemberKind::kOptionalChoice;
        default: return MemberKind::kOptionalRecord;
        }
    }
}

template <class Record, class Member>
struct MemberDescriptor {
    using RecordType = Record;
    using MemberType = Member;

    std::string_view key;
    Member Record::*pointer;
    MemberKind kind;
    bool mandatory;
    SchemaFacts facts;
};

// A member that a document may leave out.
template <class Record, class Member>
constexpr MemberDescriptor<Record, Member> member(std::string_view key, Member Record::*pointer, SchemaFacts facts = {})
{
    return {key, pointer, memberKindOf<Member>(), false, facts};
}

// A member whose key the record's value must hold (a "required" key, or a wrapper's key).
template <class Record, class Member>
constexpr MemberDescriptor<Record, Member> required(std::string_view key, Member Record::*pointer,
                                                    SchemaFacts facts = {})
{
    return {key, pointer, memberKindOf<Member>(), true, facts};
}

// Specialised once per record, best through QVN_RECORD_BINDING: `className` ("SDecimator")
// and `members`, a tuple of MemberDescriptor in declaration order.
template <class Record>
struct RecordBinding;

template <class T>
concept BoundRecord = std::is_base_of_v<SettingBase, T> && requires
{
    {
        RecordBinding<T>::className
        } -> std::convertible_to<std::string_view>;
    std::tuple_size<std::remove_cv_t<decltype(RecordBinding<T>::members)>>::value;
};

// Calls f(descriptor) for every member of R in declaration order.
template <BoundRecord R, class F>
constexpr void forEachMember(F&& f)
{
    std::apply([&](const auto&... descriptor) { (f(descriptor), ...); }, RecordBinding<R>::members);
}

template <BoundRecord R>
constexpr std::size_t memberCount()
{
    return std::tuple_size_v<std::remove_cv_t<decltype(RecordBinding<R>::members)>>;
}

template <BoundRecord R>
constexpr std::size_t mandatoryKeyCount()
{
    std::size_t count = 0;
    forEachMember<R>([&](const auto& descriptor) { count += descriptor.mandatory ? 1 : 0; });
    return count;
}

// The keys a value of R must hold, in the order they are tested (a schema "required" list).
template <BoundRecord R>
constexpr std::array<std::string_view, mandatoryKeyCount<R>()> mandatoryKeys()
{
    std::array<std::string_view, mandatoryKeyCount<R>()> keys{};
    std::size_t next = 0;
    forEachMember<R>([&](const auto& descriptor) {
        if (descriptor.mandatory)
            keys[next++] = descriptor.key;
    });
    return keys;
}

// The key of a one-key wrapper record (a choice alternative).
template <BoundRecord W>
constexpr std::string_view alternativeKey()
{
    static_assert(memberCount<W>() == 1 && std::get<0>(RecordBinding<W>::members).mandatory,
                  "an alternative is a one-key wrapper with a required key");
    return std::get<0>(RecordBinding<W>::members).key;
}

// One alternative of a choice as its schema node has it: the wrapper's key and the
// alternative's own "settingid".
struct AlternativeFacts {
    std::string_view key;
    std::string_view settingId;
};

// Specialised once per choice record: `className` and `alternatives`, in index order.
template <class Choice>
struct ChoiceBinding;

template <class T>
concept BoundChoice = ChoiceSetting<T> && requires
{
    {
        ChoiceBinding<T>::className
        } -> std::convertible_to<std::string_view>;
    ChoiceBinding<T>::alternatives.size();
};

} // namespace qvnx::settings

// Binds one record; use inside namespace qvnx::settings. The members follow as
// member(...)/required(...) entries in declaration order; `R` is the record type.
#define QVN_RECORD_BINDING(Record, ...)                                                                                \
    template <>                                                                                                        \
    struct RecordBinding<Record> {                                                                                     \
        using R = Record;                                                                                              \
        static constexpr std::string_view className = #Record;                                                         \
        static constexpr auto members = binding_detail::descriptorTuple(__VA_ARGS__);                                  \
    }
