#pragma once

#include "config/EnumWriter.h"
#include "config/RecordBinding.h"
#include "config/json/Convert.h"
#include "config/json/Errors.h"
#include "config/json/Json.h"
#include "settings/SettingChoice.h"
#include "settings/SettingValues.h"
#include "settings/SettingsEnums.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

// Reading settings from JSON values and writing them back. Every settings type T has
// JsonTraits<T>::as, which builds a fresh T from a value or throws; records (choice
// alternatives included) also have `is`, the shape test. A record is read from its default
// construction plus the keys present, so a key left out keeps its built-in default; unknown
// keys are passed over; every error propagates and nothing partly read is returned.
//
// The processing settings also have JsonTraits<T>::toJson, which builds a new JSON value from a
// setting (objects list their members in ascending key order, as every Value does). A record
// writes each member under its key when:
//   - the member's key is mandatory (REQUIRED rows: a wrapper's single member, the required
//     leaves "maxMegabytesOnDisk" and "pixelTarget", the export list): always, an absent
//     optional inner record as null;
//   - the member is optional: when it is present (the flags of an optional leaf are ignored);
//   - the member is a leaf or an array: when explicitlySet or writeDefault is true;
//   - the member is a record or a choice: always.
// A choice writes its held alternative (a one-key object); one that holds none throws
// std::bad_variant_access. An enum is written by name (EnumWriter.h); a SettingInt as a signed
// 64-bit integer.
//
// Errors (their what() texts):
//   record not an object, or a mandatory key missing:
//       "Not a qvnx::settings::<Record>: Unable to convert into the provided type"
//   enum value not a string naming one of its values:
//       "Not a qvnx::settings::<Enum>: Unable to convert into the provided type"
//   choice value naming none of its alternatives:   "Cannot convert to std::variant"
//   array value not an array:                        "Cannot convert to vector"
//   leaves: the primitive conversion errors of config/json/Convert.h.

namespace qvnx::settings {

using qvnio::json::Value;

// Throws the conversion error "Not a qvnx::settings::<typeName>".
[[noreturn]] void throwNotA(std::string_view typeName);
// Throws the conversion error for a value that names no alternative of a choice.
[[noreturn]] void throwNotVariant();
// Throws the conversion error for an array setting whose value is not an array.
[[noreturn]] void throwNotVector();

template <class T>
struct JsonTraits;

// Primitives, by the conversions of the JSON layer.
template <>
struct JsonTraits<bool> {
    static bool as(const Value& value) { return qvnio::json::asBool(value); }
    static Value toJson(bool value) { return Value(value); }
};
template <>
struct JsonTraits<std::int32_t> {
    static std::int32_t as(const Value& value) { return qvnio::json::asInt32(value); }
    static Value toJson(std::int32_t value) { return Value(static_cast<std::int64_t>(value)); }
};
template <>
struct JsonTraits<double> {
    static double as(const Value& value) { return qvnio::json::asDouble(value); }
    static Value toJson(double value) { return Value(value); }
};
template <>
struct JsonTraits<std::string> {
    static std::string as(const Value& value) { return qvnio::json::asString(value); }
    static Value toJson(const std::string& value) { return Value(value); }
};

// The enum rule: a string equal byte for byte to one of E's names; anything else (other
// strings, numbers, null) is refused with E's name.
template <SettingsEnum E>
struct JsonTraits<E> {
    static E as(const Value& value)
    {
        if (const auto* text = value.template get_ptr<const Value::string_t*>())
            if (const std::optional<E> found = findEnumValue<E>(*text))
                return *found;
        throwNotA(enumTypeName<E>());
    }
};

// A leaf read from a document: the value, the zero default, full bounds, explicitlySet.
template <LeafSetting S>
struct JsonTraits<S> {
    static S as(const Value& value) { return S(fromDocument, JsonTraits<decltype(S::value)>::as(value)); }

    static Value toJson(const S& setting)
    {
        if constexpr (isSettingEnum<S>)
            return enumToJson(setting);
        else
            return JsonTraits<decltype(S::value)>::toJson(setting.value);
    }
};

// The array rule: the value must be an array; elements are read in order.
template <class T>
struct JsonTraits<SettingArray<T>> {
    static SettingArray<T> as(const Value& value)
    {
        if (!value.is_array())
            throwNotVector();
        std::vector<T> elements;
        elements.reserve(value.size());
        for (const Value& element : value)
            elements.push_back(JsonTraits<T>::as(element));
        return SettingArray<T>(fromDocument, std::move(elements));
    }

    static Value toJson(const SettingArray<T>& setting)
    {
        Value array = Value::array();
        for (const T& element : setting.value)
            array.push_back(JsonTraits<T>::toJson(element));
        return array;
    }
};

// The optional rule: null is absent, anything else is the inner type read by its own rule.
template <class T>
struct JsonTraits<std::optional<T>> {
    static std::optional<T> as(const Value& value)
    {
        if (value.is_null())
            return std::nullopt;
        return JsonTraits<T>::as(value);
    }

    // An absent member is null.
    static Value toJson(const std::optional<T>& member)
    {
        return member ? JsonTraits<T>::toJson(*member) : Value(nullptr);
    }
};

// Reads the member under `key`, when the object holds it, by the member's kind and
// move-assigns the result into the member. A missing key leaves the member as it is.
template <class M>
void readMember(const Value& object, std::string_view key, M& member)
{
    const auto found = object.find(key);
    if (found != object.end())
        member = JsonTraits<M>::as(*found);
}

// The two member readers named for their kinds; both are readMember.
inline void readOptionalDoubleMember(const Value& object, std::string_view key, std::optional<SettingDouble>& member)
{
    readMember(object, key, member);
}

template <ChoiceSetting C>
void readChoiceMember(const Value& object, std::string_view key, C& member)
{
    readMember(object, key, member);
}

// The record rule. JsonTraits of a bound record is this rule; the settings records declare
// their JsonTraits in config/SettingsBindings.h and define them with it in one source file,
// so that each record's reader is compiled once.
template <BoundRecord R>
struct RecordRule {
    // An object holding every mandatory key; the values under them are not examined.
    static bool is(const Value& value)
    {
        if (!value.is_object())
            return false;
        for (const std::string_view key : mandatoryKeys<R>())
            if (!value.contains(key))
                return false;
        return true;
    }

    static R as(const Value& value)
    {
        if (!is(value))
            throwNotA(RecordBinding<R>::className);
        R record;
        readMembers(value, record, std::make_index_sequence<memberCount<R>()>{});
        return record;
    }

    static Value toJson(const R& record)
    {
        Value object = Value::object();
        forEachMember<R>([&](const auto& descriptor) { writeMember(object, descriptor, record.*descriptor.pointer); });
        return object;
    }

private:
    template <class D, class M>
    static void writeMember(Value& object, const D& descriptor, const M& member)
    {
        if (isWritten(descriptor, member))
            object.emplace(std::string(descriptor.key), JsonTraits<M>::toJson(member));
    }

    // The inclusion rule (see the top of this file).
    template <class D, class M>
    static bool isWritten(const D& descriptor, const M& member)
    {
        if (descriptor.mandatory)
            return true;
        if constexpr (binding_detail::OptionalInner<M>::isOptional)
            return member.has_value();
        else if constexpr (LeafSetting<M> || ArraySetting<M>)
            return member.explicitlySet || member.writeDefault;
        else
            return true;
    }

    // The mandatory members first, then the others, each in declaration order. Which pass
    // reads a member is decided at compile time, so each member's read is compiled once.
    template <std::size_t... I>
    static void readMembers(const Value& value, R& record, std::index_sequence<I...>)
    {
        (readIf<I, true>(value, record), ...);
        (readIf<I, false>(value, record), ...);
    }

    template <std::size_t I, bool mandatoryPass>
    static void readIf(const Value& value, R& record)
    {
        constexpr const auto& descriptor = std::get<I>(RecordBinding<R>::members);
        if constexpr (descriptor.mandatory == mandatoryPass)
            readMember(value, descriptor.key, record.*descriptor.pointer);
    }
};

template <BoundRecord R>
struct JsonTraits<R> : RecordRule<R> {
};

namespace binding_detail {

// A choice alternative is a one-key wrapper: one member, whose key it needs.
template <class W>
constexpr bool isWrapper()
{
    if constexpr (BoundRecord<W>) {
        if constexpr (memberCount<W>() == 1)
            return std::get<0>(RecordBinding<W>::members).mandatory;
    }
    return false;
}

} // namespace binding_detail

// The alternatives reader: the first alternative, in index order, whose key the value holds
// is read and wins; later ones are not looked at.
template <class... A>
struct JsonTraits<std::variant<A...>> {
    static_assert((binding_detail::isWrapper<A>() && ...),
                  "every choice alternative is a bound one-key wrapper record with a required key");

    static std::variant<A...> as(const Value& value) { return readFrom<0>(value); }

private:
    template <std::size_t I>
    static std::variant<A...> readFrom(const Value& value)
    {
        if constexpr (I == sizeof...(A)) {
            throwNotVariant();
        } else {
            using Alternative = std::variant_alternative_t<I, std::variant<A...>>;
            if (JsonTraits<Alternative>::is(value))
                return std::variant<A...>(std::in_place_index<I>, JsonTraits<Alternative>::as(value));
            return readFrom<I + 1>(value);
        }
    }
};

// The choice rule: a default choice (both flags false) taking the alternative read.
template <ChoiceSetting C>
struct ChoiceRule {
    static C as(const Value& value)
    {
        typename C::Alternatives read = JsonTraits<typename C::Alternatives>::as(value);
        C choice;
        choice.emplaceAlternative(std::move(read));
        return choice;
    }

    // The held alternative's object; std::visit throws std::bad_variant_access when the
    // choice holds none.
    static Value toJson(const C& choice)
    {
        return std::visit(
            [](const auto& alternative) {
                return JsonTraits<std::decay_t<decltype(alternative)>>::toJson(alternative);
            },
            choice.alternatives());
    }
};

template <ChoiceSetting C>
struct JsonTraits<C> : ChoiceRule<C> {
};

} // namespace qvnx::settings
