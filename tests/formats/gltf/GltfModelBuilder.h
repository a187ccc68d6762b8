/*
 * Fills a tinygltf::Model in memory by appending to its lists, with no JSON text or parser
 * involved. Bytes go into buffer 0, a view covers them, an accessor types the view, and a
 * primitive names accessors; each step returns the index that the next one takes. Indices stay
 * valid because entries are only ever appended. Primitives are handed back by value and not stored
 * in the model, so the caller has to put them into a mesh.
 */
#pragma once

// Parsed documents built by hand, for the readers and builders that work after the parse.

#include "formats/gltf/TinyGltf.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gltf_test {

class ModelBuilder {
public:
    tinygltf::Model model;

    ModelBuilder() { model.buffers.emplace_back(); }

    // Appends raw bytes to buffer 0 and a view over them.
    int view(const void* data, std::size_t bytes, std::size_t stride = 0)
    {
        auto& buffer = model.buffers[0].data;
        // Padding goes in before the offset is read, so each view starts at a multiple of 4: after
        // three 16-bit indices (6 bytes) two zeros follow and the next view starts at 8. The
        // padding belongs to no view.
        while (buffer.size() % 4)
            buffer.push_back(0);
        tinygltf::BufferView entry;
        entry.buffer = 0;
        entry.byteOffset = buffer.size();
        entry.byteLength = bytes;
        entry.byteStride = stride;
        const auto* first = static_cast<const unsigned char*>(data);
        buffer.insert(buffer.end(), first, first + bytes);
        model.bufferViews.push_back(entry);
        return static_cast<int>(model.bufferViews.size()) - 1;
    }
    template <class T>
    int view(const std::vector<T>& values, std::size_t stride = 0)
    {
        return view(values.data(), values.size() * sizeof(T), stride);
    }

    int accessor(int viewIndex, int componentType, std::size_t count, int type, bool normalized = false,
                 std::size_t byteOffset = 0)
    {
        tinygltf::Accessor entry;
        entry.bufferView = viewIndex;
        entry.componentType = componentType;
        entry.count = count;
        entry.type = type;
        entry.normalized = normalized;
        entry.byteOffset = byteOffset;
        model.accessors.push_back(entry);
        return static_cast<int>(model.accessors.size()) - 1;
    }
    template <class T>
    int data(const std::vector<T>& values, int componentType, int type, bool normalized = false)
    {
        // The count is in elements, not values: nine floats as VEC3 give 9 / 3 = 3. Leftover
        // values that fill no whole element stay in the view but are not counted.
        const std::size_t components = static_cast<std::size_t>(tinygltf::GetNumComponentsInType(type));
        return accessor(view(values), componentType, values.size() / components, type, normalized);
    }
    int positions(const std::vector<float>& values)
    {
        return data(values, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    }
    int indices(const std::vector<std::uint16_t>& values)
    {
        return data(values, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    }

    // A triangle-list primitive over these accessors.
    static tinygltf::Primitive primitive(int position, int indexAccessor = -1, int material = -1)
    {
        tinygltf::Primitive result;
        result.mode = TINYGLTF_MODE_TRIANGLES;
        result.attributes["POSITION"] = position;
        result.indices = indexAccessor;
        result.material = material;
        return result;
    }

    // A primitive of triangles fanned over n new vertices on a line (n - 2 triangles).
    tinygltf::Primitive fan(int vertices, int material = -1)
    {
        std::vector<float> points;
        // The y value alternates between 0 and 1, which keeps every triangle of the fan from
        // having zero area.
        for (int i = 0; i < vertices; ++i) {
            points.push_back(static_cast<float>(i));
            points.push_back(static_cast<float>(i % 2));
            points.push_back(0);
        }
        std::vector<std::uint16_t> corners;
        // Four vertices give 0,1,2 and 0,2,3. Below three the loop adds nothing and the index
        // accessor has count 0. Corners are 16-bit, so vertex numbers above 65535 would wrap.
        for (int i = 1; i + 1 < vertices; ++i) {
            corners.push_back(0);
            corners.push_back(static_cast<std::uint16_t>(i));
            corners.push_back(static_cast<std::uint16_t>(i + 1));
        }
        // C++ leaves open which argument is evaluated first, so either accessor may get the lower
        // index. Use the indices stored in the primitive and don't assume an order.
        return primitive(positions(points), indices(corners), material);
    }
};

} // namespace gltf_test
