#pragma once

// The per-mesh data arrays of a layer (normals, tangents, binormals, UVs, materials): how
// they map onto the mesh ("ByVertice", "ByPolygonVertex", "ByPolygon", "AllSame") and how
// they are referenced ("Direct", "Index", "IndexToDirect"). The direct and index arrays are
// checked views: an index out of range gives a failure value, never an exception.

#include "formats/fbx/sdk/FbxMatrix.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvnfbx {

enum class MappingMode { None, ByControlPoint, ByPolygonVertex, ByPolygon, AllSame };
enum class ReferenceMode { Direct, Index, IndexToDirect };

// "ByVertice" (also "ByVertex"), "ByPolygonVertex", "ByPolygon", "AllSame"; None otherwise.
MappingMode mappingModeOf(std::string_view text);
const char* mappingModeText(MappingMode mode);
// "Direct", "Index", "IndexToDirect" ("Index" for an unknown text, as files written with it
// mean IndexToDirect).
ReferenceMode referenceModeOf(std::string_view text);
const char* referenceModeText(ReferenceMode mode);

struct Vector2 {
    double x = 0, y = 0;
    bool operator==(const Vector2&) const = default;
};

// A checked view of an array: at(i) is nullopt outside it.
template <typename T>
class CheckedArray {
public:
    std::vector<T> values;

    int count() const { return static_cast<int>(values.size()); }
    std::optional<T> at(std::int64_t i) const
    {
        if (i < 0 || i >= static_cast<std::int64_t>(values.size()))
            return std::nullopt;
        return values[static_cast<std::size_t>(i)];
    }
};

// The common part of every layer element.
struct LayerElementBase {
    std::string name;
    MappingMode mapping = MappingMode::ByPolygonVertex;
    ReferenceMode reference = ReferenceMode::Direct;
    CheckedArray<int> indices;

    // The entry of the direct array that slot i (a corner, polygon or control point, as the
    // mapping says) uses: i itself for "Direct", the index array's entry otherwise; nullopt
    // when the index array has no slot i.
    std::optional<std::int64_t> directIndexOf(std::int64_t slot) const
    {
        if (reference == ReferenceMode::Direct)
            return slot;
        const std::optional<int> index = indices.at(slot);
        return index ? std::optional<std::int64_t>(*index) : std::nullopt;
    }
};

template <typename T>
struct LayerElement : LayerElementBase {
    CheckedArray<T> direct;

    // The value of slot i through the reference mode; nullopt when any array lacks the entry.
    std::optional<T> valueOf(std::int64_t slot) const
    {
        const std::optional<std::int64_t> index = directIndexOf(slot);
        return index ? direct.at(*index) : std::nullopt;
    }
};

using NormalElement = LayerElement<Vector3>;
using UvElement = LayerElement<Vector2>;
// A material element has only indices (into the node's materials).
using MaterialElement = LayerElementBase;

// One layer of a mesh; layer 0 holds the main elements.
struct Layer {
    std::vector<NormalElement*> normals;
    std::vector<NormalElement*> tangents;
    std::vector<NormalElement*> binormals;
    std::vector<UvElement*> uvs;
    std::vector<MaterialElement*> materials;
};

} // namespace qvnfbx
