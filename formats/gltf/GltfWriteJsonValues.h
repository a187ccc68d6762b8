#pragma once

// Private to the glTF writer's sources: the JSON library (numbers are doubles only) and the
// small helpers every section writer uses. Never include this from a header.

#include "formats/gltf/GltfWriteJson.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvnx::gltf {

// Every JSON number is a double. A value that is not finite makes the library throw
// std::overflow_error, which the writer's entry points turn into their error.
inline picojson::value jsonNumber(double value) { return picojson::value(value); }
inline picojson::value jsonNumber(std::uint64_t value) { return picojson::value(static_cast<double>(value)); }
inline picojson::value jsonNumber(std::int64_t value) { return picojson::value(static_cast<double>(value)); }
inline picojson::value jsonNumber(std::uint32_t value) { return picojson::value(static_cast<double>(value)); }
inline picojson::value jsonNumber(std::int32_t value) { return picojson::value(static_cast<double>(value)); }

inline picojson::value jsonNumberArray(const std::vector<double>& values)
{
    picojson::array out;
    out.reserve(values.size());
    for (const double v : values)
        out.emplace_back(v);
    return picojson::value(std::move(out));
}

} // namespace qvnx::gltf
