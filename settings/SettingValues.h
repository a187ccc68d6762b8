#pragma once

#include "settings/SettingsEnums.h"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Typed setting values. Every parameter of the three configuration documents is one of these
// leaves inside a settings record, and records, choices and arrays are settings themselves.
// Settings are plain value types: copying, moving, assigning and destroying are member-wise.
//
// Each leaf has three construction states:
//   bare                  SettingInt{}                     no flag set, zero value and default
//   with a built-in d     SettingInt{5}                    value = default = d, writeDefault
//   from a document v     SettingInt{fromDocument, 5}      value v, default 0, explicitlySet
// The writer emits a leaf exactly when one of its two flags is true.

namespace qvnx::settings {

// Selects the constructors that build a leaf from a value read from a document.
struct FromDocument {
    explicit FromDocument() = default;
};
inline constexpr FromDocument fromDocument{};

class SettingBase {
public:
    // Empty in every setting this program creates; carried along by copies and moves.
    std::string name;
    // The value came from a configuration document.
    bool explicitlySet = false;
    // The setting was constructed with a built-in default.
    bool writeDefault = false;

    // Whether the value equals the default; false for records, choices and arrays.
    virtual bool isDefault() const;
    // The JSON literal this kind makes of `text`, or the empty text when the kind refuses it.
    // Never throws for bad input; a null pointer is refused.
    virtual std::string checkText(const char* text) const;

protected:
    SettingBase() = default;
    explicit SettingBase(bool withBuiltInDefault) : writeDefault(withBuiltInDefault) {}
    SettingBase(const SettingBase&) = default;
    SettingBase(SettingBase&&) noexcept = default;
    SettingBase& operator=(const SettingBase&) = default;
    SettingBase& operator=(SettingBase&&) noexcept = default;
    // Settings are always destroyed as their own type, never through the base.
    ~SettingBase() = default;

    void markFromDocument() { explicitlySet = true; }
};

class SettingBool : public SettingBase {
public:
    bool value = false;
    bool defaultValue = false;

    SettingBool() = default;
    explicit SettingBool(bool builtInDefault) : SettingBase(true), value(builtInDefault), defaultValue(builtInDefault)
    {
    }
    SettingBool(FromDocument, bool documentValue) : value(documentValue) { markFromDocument(); }

    bool isDefault() const override;
    std::string checkText(const char* text) const override;
};

// Bounds are carried for completeness only: ranges are enforced by schema validation, and
// nothing compares a value with them.
class SettingInt : public SettingBase {
public:
    static constexpr std::int32_t kMinimum = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t kMaximum = std::numeric_limits<std::int32_t>::max();

    std::int32_t value = 0;
    std::int32_t defaultValue = 0;
    std::int32_t minimum = kMinimum;
    std::int32_t maximum = kMaximum;

    SettingInt() = default;
    explicit SettingInt(std::int32_t builtInDefault)
        : SettingBase(true), value(builtInDefault), defaultValue(builtInDefault)
    {
    }
    SettingInt(FromDocument, std::int32_t documentValue) : value(documentValue) { markFromDocument(); }

    bool isDefault() const override;
    std::string checkText(const char* text) const override;
};

// `minimum` is the smallest positive normal double, not the most negative one; it must never
// be used to clamp (a value may be 0.0 or negative).
class SettingDouble : public SettingBase {
public:
    static constexpr double kMinimum = std::numeric_limits<double>::min();
    static constexpr double kMaximum = std::numeric_limits<double>::max();

    double value = 0.0;
    double defaultValue = 0.0;
    double minimum = kMinimum;
    double maximum = kMaximum;

    SettingDouble() = default;
    explicit SettingDouble(double builtInDefault)
        : SettingBase(true), value(builtInDefault), defaultValue(builtInDefault)
    {
    }
    SettingDouble(FromDocument, double documentValue) : value(documentValue) { markFromDocument(); }

    // Ordered comparison: a NaN equals nothing, and -0.0 equals 0.0.
    bool isDefault() const override;
    std::string checkText(const char* text) const override;
};

class SettingString : public SettingBase {
public:
    std::string value;
    std::string defaultValue;

    SettingString() = default;
    explicit SettingString(std::string builtInDefault)
        : SettingBase(true), value(builtInDefault), defaultValue(std::move(builtInDefault))
    {
    }
    SettingString(FromDocument, std::string documentValue) : value(std::move(documentValue)) { markFromDocument(); }

    bool isDefault() const override;
    // The input between two double quotes; nothing inside is escaped.
    std::string checkText(const char* text) const override;
};

// The text check shared by every enum kind: the input unchanged when it starts and ends with
// a double quote, otherwise quoted. The name is not compared with the enum's names.
std::string checkEnumText(const char* text);

template <SettingsEnum E>
class SettingEnum : public SettingBase {
public:
    using Enum = E;

    E value{};
    E defaultValue{};

    SettingEnum() = default;
    explicit SettingEnum(E builtInDefault) : SettingBase(true), value(builtInDefault), defaultValue(builtInDefault) {}
    SettingEnum(FromDocument, E documentValue) : value(documentValue) { markFromDocument(); }

    bool isDefault() const override
    {
        return static_cast<std::int32_t>(value) == static_cast<std::int32_t>(defaultValue);
    }
    std::string checkText(const char* text) const override { return checkEnumText(text); }
};

// A list setting: T is double or a record (the export entries). Like records, arrays keep the
// base's isDefault and checkText.
template <class T>
class SettingArray : public SettingBase {
public:
    using Element = T;

    std::vector<T> value;
    std::vector<T> defaultValue;

    SettingArray() = default;
    explicit SettingArray(std::vector<T> builtInDefault)
        : SettingBase(true), value(builtInDefault), defaultValue(std::move(builtInDefault))
    {
    }
    SettingArray(std::vector<T> values, std::vector<T> defaults)
        : SettingBase(true), value(std::move(values)), defaultValue(std::move(defaults))
    {
    }
    SettingArray(FromDocument, std::vector<T> documentValues) : value(std::move(documentValues)) { markFromDocument(); }
};

template <class T>
inline constexpr bool isSettingEnum = false;
template <class E>
inline constexpr bool isSettingEnum<SettingEnum<E>> = true;

template <class T>
inline constexpr bool isSettingArray = false;
template <class T>
inline constexpr bool isSettingArray<SettingArray<T>> = true;

// The leaf kinds: one value and its default.
template <class T>
concept LeafSetting = std::is_same_v<T, SettingBool> || std::is_same_v<T, SettingInt> ||
    std::is_same_v<T, SettingDouble> || std::is_same_v<T, SettingString> || isSettingEnum<T>;

template <class T>
concept ArraySetting = isSettingArray<T>;

} // namespace qvnx::settings
