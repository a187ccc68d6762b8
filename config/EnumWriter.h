#pragma once

#include "config/json/Json.h"
#include "settings/SettingValues.h"
#include "settings/SettingsEnums.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Writing enum settings as their names. Only the enums of the processing configuration are
// ever written; the three that occur only in the rendering configuration have no writer.

namespace qvnx::settings {

template <class E>
concept WritableEnum = SettingsEnum<E> && !std::is_same_v<E, ERenderBackground> && !std::is_same_v<E, EShadingMode> &&
                       !std::is_same_v<E, ETonemapper>;

// Throws the conversion error "Not an enum" (what(): "Not an enum: Unable to convert into
// the provided type").
[[noreturn]] void throwNotAnEnum();

// The name of the setting's value as a JSON string: the first pair of the enum's table with
// that value; a value without a pair gives "" when it is 0 and otherwise throws "Not an enum".
template <WritableEnum E>
qvnio::json::Value enumToJson(const SettingEnum<E>& setting)
{
    if (const std::optional<std::string_view> name = findEnumName(setting.value))
        return qvnio::json::Value(std::string(*name));
    if (static_cast<std::int32_t>(setting.value) == 0)
        return qvnio::json::Value(std::string());
    throwNotAnEnum();
}

// Sets the member `key` of `object` to the setting's name, by the rule of enumToJson.
template <WritableEnum E>
void writeEnum(qvnio::json::Value& object, std::string_view key, const SettingEnum<E>& setting)
{
    object[std::string(key)] = enumToJson(setting);
}

} // namespace qvnx::settings
