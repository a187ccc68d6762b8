#pragma once

// The JSON document types of the glTF writer, declared without the JSON library so that the
// writer's headers stay light. The writer's sources include formats/gltf/GltfWriteJsonValues.h,
// which brings the library itself and the value helpers.

#include <map>
#include <string>
#include <vector>

namespace picojson {
class value;
using array = std::vector<value>;
using object = std::map<std::string, value>;
} // namespace picojson
