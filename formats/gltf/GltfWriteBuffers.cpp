#include "formats/gltf/GltfWriteBuffers.h"

#include "asset/BufferData.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "formats/gltf/GltfExportMeshData.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteMeshes.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qvnx::gltf {

namespace {

constexpr double kLargestFloat = 3.4028234663852886e38;

double boundValue(double value) { return std::isnan(value) ? 0.0 : value; }

picojson::value boundArray(const std::vector<double>& values)
{
    picojson::array out;
    out.reserve(values.size());
    for (const double v : values)
        out.emplace_back(boundValue(v));
    return picojson::value(std::move(out));
}

void appendLittleEndian(DataBlock& block, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        block[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

std::uint64_t paddedChunkSizeWithPad(const BufferChunk& chunk, std::uint64_t& padding)
{
    padding = 0;
    if (chunk.bytes) {
        const std::uint64_t size = chunk.bytes->size();
        padding = (4 - size % 4) % 4;
        return size + padding;
    }
    if (chunk.words)
        return 4 * static_cast<std::uint64_t>(chunk.words->size());
    return 0;
}

std::uint64_t paddedChunkSize(const BufferChunk& chunk)
{
    std::uint64_t padding = 0;
    return paddedChunkSizeWithPad(chunk, padding);
}

std::uint64_t addBufferView(std::uint64_t byteLength, std::uint64_t byteOffset, std::uint64_t byteStride,
                            std::uint64_t target, picojson::array& bufferViews)
{
    picojson::object view;
    view["buffer"] = jsonNumber(0.0);
    view["byteLength"] = jsonNumber(byteLength);
    view["byteOffset"] = jsonNumber(byteOffset);
    if (byteStride != 0)
        view["byteStride"] = jsonNumber(byteStride);
    if (target != 0)
        view["target"] = jsonNumber(target);
    bufferViews.emplace_back(std::move(view));
    return bufferViews.size() - 1;
}

void addAccessor(std::int64_t bufferView, std::uint64_t byteOffset, std::uint64_t componentType, std::uint64_t count,
                 const std::string& type, const std::vector<double>& min, const std::vector<double>& max,
                 picojson::array& accessors)
{
    picojson::object accessor;
    if (bufferView >= 0)
        accessor["bufferView"] = jsonNumber(bufferView);
    if (byteOffset != 0)
        accessor["byteOffset"] = jsonNumber(byteOffset);
    accessor["componentType"] = jsonNumber(componentType);
    accessor["count"] = jsonNumber(count);
    accessor["type"] = picojson::value(type);
    if (!min.empty())
        accessor["min"] = boundArray(min);
    if (!max.empty())
        accessor["max"] = boundArray(max);
    accessors.emplace_back(std::move(accessor));
}

picojson::object makeBufferDataAccessor(const std::shared_ptr<BufferData>& data, std::int64_t bufferView,
                                        std::uint64_t byteOffset)
{
    picojson::object accessor;
    accessor["bufferView"] = jsonNumber(bufferView);
    if (byteOffset != 0)
        accessor["byteOffset"] = jsonNumber(byteOffset);
    if (!data)
        return accessor;
    accessor["componentType"] = jsonNumber(static_cast<std::int32_t>(data->componentType()));
    accessor["type"] = picojson::value(std::string(data->accessorTypeName()));
    accessor["count"] = jsonNumber(static_cast<std::uint64_t>(data->elementCount()));
    if (data->isNormalized())
        accessor["normalized"] = picojson::value(true);
    const int components = data->componentCount();
    std::vector<double> min(static_cast<std::size_t>(components), 0.0);
    std::vector<double> max(static_cast<std::size_t>(components), 0.0);
    data->getMinMax(min.data(), max.data());
    const int type = data->accessorType();
    if (type >= SCALAR && type <= VEC4) {
        accessor["min"] = jsonNumberArray(min);
        accessor["max"] = jsonNumberArray(max);
    }
    return accessor;
}

bool checkBufferView(std::uint64_t blockSize, std::uint64_t offset, std::uint64_t length)
{
    if (offset <= blockSize && length <= blockSize - offset)
        return true;
    errorStream(1) << "Bad view. Offset (" << offset << ") + bytes (" << length << ") = " << offset + length
                   << " >= " << blockSize << std::endl;
    return false;
}

void computeFloatBounds(const std::vector<std::uint32_t>& words, std::uint64_t first, std::uint64_t stride,
                        std::uint64_t count, std::uint64_t components, std::vector<double>& min,
                        std::vector<double>& max)
{
    min.assign(components, kLargestFloat);
    max.assign(components, -kLargestFloat);
    for (std::uint64_t e = 0; e < count; ++e) {
        const std::uint64_t base = first + e * stride;
        for (std::uint64_t k = 0; k < components; ++k) {
            const float x = std::bit_cast<float>(words[base + k]);
            const float low = static_cast<float>(min[k]);
            const float high = static_cast<float>(max[k]);
            min[k] = x < low ? x : low;
            max[k] = x > high ? x : high;
        }
    }
}

void computeUint16Bounds(const std::vector<std::uint32_t>& words, std::uint64_t first, std::uint64_t stride,
                         std::uint64_t count, std::uint64_t components, std::vector<double>& min,
                         std::vector<double>& max)
{
    min.assign(components, kLargestFloat);
    max.assign(components, -kLargestFloat);
    for (std::uint64_t e = 0; e < count; ++e) {
        const std::uint64_t base = 2 * first + e * 2 * stride;
        for (std::uint64_t k = 0; k < components; ++k) {
            const std::uint64_t half = base + k;
            const double x = static_cast<double>((words[half / 2] >> (16 * (half % 2))) & 0xffffu);
            min[k] = x < min[k] ? x : min[k];
            max[k] = x > max[k] ? x : max[k];
        }
    }
}

bool addMorphTargetViews(const Mesh& mesh, std::uint64_t vertexCount, std::uint64_t blockSize,
                         std::uint64_t& runningOffset, std::uint64_t blockStart, picojson::array& bufferViews)
{
    bool ok = true;
    const std::uint64_t length = 12 * vertexCount;
    for (const MorphTarget& target : mesh.morphTargets) {
        for (const qvn::DoubleVector* deltas : {&target.positionDeltas, &target.normalDeltas, &target.tangentDeltas}) {
            if (deltas->empty())
                continue;
            addBufferView(length, runningOffset, 12, kArrayBuffer, bufferViews);
            if (blockSize != 0 && !checkBufferView(blockSize, runningOffset - blockStart, length))
                ok = false;
            runningOffset += length;
        }
    }
    return ok;
}

bool writeMeshData(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list, bool colorsHaveAlpha,
                   MeshWriteTarget target, picojson::array& primitives, DataBlock& block)
{
    std::vector<std::uint32_t> stream;
    std::vector<std::uint64_t> indices;
    std::vector<PrimitiveRange> ranges;
    const std::uint64_t stride = prepareMeshData(mesh, list, colorsHaveAlpha, stream, indices, ranges);
    if (stride == 0) {
        errorStream(1) << "An error occurred during data preparation for the glTF export. Cannot proceed." << std::endl;
        return false;
    }
    const std::uint64_t vertices = stream.size() / stride;

    // Planar layout: every entry's words for all vertices, entry after entry.
    std::vector<std::uint32_t> planar(stride * vertices);
    {
        std::uint64_t inVertex = 0;
        std::uint64_t out = 0;
        for (const VertexAttributeInfo& entry : list) {
            for (std::uint64_t v = 0; v < vertices; ++v) {
                const std::uint32_t* from = stream.data() + v * stride + inVertex;
                std::copy(from, from + entry.words, planar.data() + out);
                out += entry.words;
            }
            inVertex += entry.words;
        }
    }
    stream = std::vector<std::uint32_t>();

    const std::int64_t firstView = static_cast<std::int64_t>(target.bufferViews.size());

    // The block: indices, zero padding to 4 bytes, the planar words.
    const bool wide = !ranges.empty() && ranges.front().indexComponentType == kUnsignedInt;
    const std::uint64_t indexBytes = (wide ? 4 : 2) * indices.size();
    const std::uint64_t padding = (!wide && indices.size() % 2 == 1) ? 2 : 0;
    const std::uint64_t total = indexBytes + padding + 4 * planar.size();
    block.assign(total, 0);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(indices[i]);
        appendLittleEndian(block, wide ? 4 * i : 2 * i, value, wide ? 4 : 2);
    }
    if (!planar.empty())
        std::memcpy(block.data() + indexBytes + padding, planar.data(), 4 * planar.size());

    // The views: indices, then one per attribute entry, back to back over the block.
    bool ok = true;
    const std::uint64_t blockStart = target.runningOffset;
    addBufferView(indexBytes, target.runningOffset, 0, kElementArrayBuffer, target.bufferViews);
    ok = checkBufferView(total, 0, indexBytes) && ok;
    target.runningOffset += indexBytes + padding;
    for (const VertexAttributeInfo& entry : list) {
        if (entry.kind == "targets")
            continue;
        const std::uint64_t length = 4 * entry.words * vertices;
        addBufferView(length, target.runningOffset, 4 * entry.words, kArrayBuffer, target.bufferViews);
        ok = checkBufferView(total, target.runningOffset - blockStart, length) && ok;
        target.runningOffset += length;
    }
    ok = addMorphTargetViews(*mesh, vertices, total, target.runningOffset, blockStart, target.bufferViews) && ok;
    if (!ok)
        return false;

    for (const PrimitiveRange& range : ranges)
        writePrimitive(target.accessors, primitives, firstView, range, list, target.accessorCounter, planar, indices);
    return true;
}

} // namespace qvnx::gltf
