/*
 * Lays one mesh out as glTF JSON over a binary block: buffer views that cut up the block,
 * accessors that type the pieces, and primitives that tie accessors together. writeMeshData drives
 * it: it has the block built, adds the views, and once every view fits hands each range to
 * writePrimitive, which scans the vertex words for bounds and appends accessors. The path shares a
 * running byte offset and an accessor counter owned by the caller, so views must be added in the
 * order their bytes lie in the block, and the counter must move once per accessor appended.
 * Offsets in views are absolute, while the checks and scans work relative to the block.
 */
#include "formats/gltf/GltfWriteBuffers.h"

#include "asset/BufferData.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "formats/gltf/GltfExportMeshData.h"
#include "formats/gltf/GltfWriteJsonValues.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <omp.h>

namespace qvnx::gltf {

namespace {

// The largest finite float, held as a double and exactly convertible back. It seeds the bound
// scans: lows start at it and highs at its negation, so the first ordinary value replaces both.
constexpr double kLargestFloat = 3.4028234663852886e38;

// JSON has no way to write NaN, so such a bound becomes 0 here.
double boundValue(double value) { return std::isnan(value) ? 0.0 : value; }

picojson::value boundArray(const std::vector<double>& values)
{
    picojson::array out;
    out.reserve(values.size());
    for (const double v : values)
        out.emplace_back(boundValue(v));
    return picojson::value(std::move(out));
}

} // namespace

std::uint64_t paddedChunkSizeWithPad(const BufferChunk& chunk, std::uint64_t& padding)
{
    // Reset first so that the word and empty cases report no padding, whatever the caller's
    // variable held.
    padding = 0;
    // Encoded bytes take precedence: when both pointers are set, the words are not counted.
    if (chunk.bytes) {
        const std::uint64_t size = chunk.bytes->size();
        // The outer modulo turns a full step of 4 into 0: 5 bytes give 3, for a total of 8, while
        // 8 bytes give (4 - 0) % 4 = 0.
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
    // The view just appended is the last one, so its index is the number accessors refer to it by.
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

// Only builds the object. Unlike addAccessor it appends nothing, so the caller must place it in
// the accessor array and count it.
picojson::object makeBufferDataAccessor(const std::shared_ptr<BufferData>& data, std::int64_t bufferView,
                                        std::uint64_t byteOffset)
{
    picojson::object accessor;
    accessor["bufferView"] = jsonNumber(bufferView);
    if (byteOffset != 0)
        accessor["byteOffset"] = jsonNumber(byteOffset);
    // Without data the object keeps just its view reference and offset, since every further member
    // is read from the buffer.
    if (!data)
        return accessor;
    accessor["componentType"] = jsonNumber(static_cast<std::int32_t>(data->componentType()));
    accessor["type"] = picojson::value(std::string(data->accessorTypeName()));
    accessor["count"] = jsonNumber(static_cast<std::uint64_t>(data->elementCount()));
    if (data->isNormalized())
        accessor["normalized"] = picojson::value(true);
    const int components = data->componentCount();
    // getMinMax fills these through bare pointers, so both must already have one slot per
    // component.
    std::vector<double> min(static_cast<std::size_t>(components), 0.0);
    std::vector<double> max(static_cast<std::size_t>(components), 0.0);
    data->getMinMax(min.data(), max.data());
    const int type = data->accessorType();
    // The range test relies on the scalar and vector types being numbered consecutively from
    // SCALAR to VEC4; types outside it get no bounds.
    if (type >= SCALAR && type <= VEC4) {
        accessor["min"] = jsonNumberArray(min);
        accessor["max"] = jsonNumberArray(max);
    }
    return accessor;
}

bool checkBufferView(std::uint64_t blockSize, std::uint64_t offset, std::uint64_t length)
{
    // The offset is tested first so that the unsigned subtraction cannot wrap. In a block of 16,
    // offset 8 with length 8 passes because it ends exactly at the block's end; length 12 fails
    // since only 8 bytes remain.
    if (offset <= blockSize && length <= blockSize - offset)
        return true;
    errorStream(1) << "Bad view. Offset (" << offset << ") + bytes (" << length << ") = " << offset + length
                   << " >= " << blockSize << std::endl;
    return false;
}

namespace {

// The words of the bound scanners: a word list, or the bytes of a block read four at a time.
struct WordList {
    // A reference, not a copy, so the list must outlive the scan.
    const std::vector<std::uint32_t>& words;
    std::uint32_t operator[](std::uint64_t i) const { return words[i]; }
};

struct WordBytes {
    const std::uint8_t* bytes;
    std::uint32_t operator[](std::uint64_t i) const
    {
        std::uint32_t word;
        // Copying the bytes avoids reading through a cast pointer, so the block need not be
        // aligned to 4 bytes and no aliasing rule is broken.
        std::memcpy(&word, bytes + 4 * i, 4);
        return word;
    }
};

// Below this many elements the bounds are scanned on the calling thread.
constexpr std::uint64_t kParallelBoundElements = 65536;

// Component-wise bounds of count elements, in chunks on the OpenMP threads. Each step keeps
// the bound unless the value is strictly beyond it, so a bound is the first value (in
// element order) of the extreme: merging the chunk bounds in chunk order with the same step
// gives the bounds a single pass gives, whatever the chunk count, down to the sign of zero.
template <class T, class Load>
void scanBounds(Load load, std::uint64_t count, std::uint64_t components, T lowest, T highest, std::vector<double>& min,
                std::vector<double>& max)
{
    // One chunk per available thread for large inputs. A single chunk also turns the parallel loop
    // below off, so small scans run on the caller's thread.
    const std::uint64_t chunks =
        count >= kParallelBoundElements ? static_cast<std::uint64_t>(std::max(1, omp_get_max_threads())) : 1;
    // Each chunk owns its own run of components entries here, which lets the threads write without
    // locks. A chunk that finds no usable value keeps the seeds, and these never displace a real
    // bound in the merge.
    std::vector<T> lows(chunks * components, lowest);
    std::vector<T> highs(chunks * components, highest);
    const auto chunkCount = static_cast<std::int64_t>(chunks);
#pragma omp parallel for schedule(static) if (chunks > 1)
    for (std::int64_t c = 0; c < chunkCount; ++c) {
        const auto chunk = static_cast<std::uint64_t>(c);
        T* low = lows.data() + chunk * components;
        T* high = highs.data() + chunk * components;
        // Multiplying before dividing spreads the remainder and leaves no gaps or overlaps: 65537
        // elements in 4 chunks split at 16384, 32768 and 49152, and the last chunk ends at 65537.
        const std::uint64_t end = count * (chunk + 1) / chunks;
        for (std::uint64_t e = count * chunk / chunks; e < end; ++e) {
            for (std::uint64_t k = 0; k < components; ++k) {
                const T x = load(e, k);
                // Any comparison with NaN is false, so a NaN leaves the bound as it was. Rewriting
                // this with the operands swapped would change that.
                low[k] = x < low[k] ? x : low[k];
                high[k] = x > high[k] ? x : high[k];
            }
        }
    }
    // Whatever the caller's lists held is replaced; on return they have exactly components
    // entries.
    min.assign(components, 0.0);
    max.assign(components, 0.0);
    for (std::uint64_t k = 0; k < components; ++k) {
        T low = lowest;
        T high = highest;
        // Chunks must be visited in ascending order, because on equal values such as 0 and -0 the
        // earlier one is kept.
        for (std::uint64_t c = 0; c < chunks; ++c) {
            const T x = lows[c * components + k];
            const T y = highs[c * components + k];
            low = x < low ? x : low;
            high = y > high ? y : high;
        }
        min[k] = static_cast<double>(low);
        max[k] = static_cast<double>(high);
    }
}

template <class Words>
void floatBounds(const Words& words, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                 std::uint64_t components, std::vector<double>& min, std::vector<double>& max)
{
    const auto largest = static_cast<float>(kLargestFloat);
    // The lambda only reads its captures, which is what allows several threads to call it at once.
    scanBounds<float>(
        [&](std::uint64_t e, std::uint64_t k) { return std::bit_cast<float>(words[first + e * stride + k]); }, count,
        components, largest, -largest, min, max);
}

template <class Words>
void uint16Bounds(const Words& words, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                  std::uint64_t components, std::vector<double>& min, std::vector<double>& max)
{
    scanBounds<double>(
        [&](std::uint64_t e, std::uint64_t k) {
            // Counts in 16-bit halves, with first and stride doubled because they are given in
            // words. With first 10 and stride 2, element 1 component 1 is half 20 + 4 + 1 = 25:
            // word 12, and being odd, its upper 16 bits.
            const std::uint64_t half = 2 * first + e * 2 * stride + k;
            return static_cast<double>((words[half / 2] >> (16 * (half % 2))) & 0xffffu);
        },
        count, components, kLargestFloat, -kLargestFloat, min, max);
}

} // namespace

void computeFloatBounds(const std::vector<std::uint32_t>& words, std::uint64_t first, std::uint64_t stride,
                        std::uint64_t count, std::uint64_t components, std::vector<double>& min,
                        std::vector<double>& max)
{
    floatBounds(WordList{words}, first, stride, count, components, min, max);
}

// The bytes must reach the last word read, at first + (count - 1) * stride + components - 1. For
// first 300, stride 3, 100 elements and 3 components that is word 599, so 2400 bytes.
void computeFloatBounds(const std::uint8_t* bytes, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                        std::uint64_t components, std::vector<double>& min, std::vector<double>& max)
{
    floatBounds(WordBytes{bytes}, first, stride, count, components, min, max);
}

void computeUint16Bounds(const std::vector<std::uint32_t>& words, std::uint64_t first, std::uint64_t stride,
                         std::uint64_t count, std::uint64_t components, std::vector<double>& min,
                         std::vector<double>& max)
{
    uint16Bounds(WordList{words}, first, stride, count, components, min, max);
}

void computeUint16Bounds(const std::uint8_t* bytes, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                         std::uint64_t components, std::vector<double>& min, std::vector<double>& max)
{
    uint16Bounds(WordBytes{bytes}, first, stride, count, components, min, max);
}

bool addMorphTargetViews(const Mesh& mesh, std::uint64_t vertexCount, std::uint64_t blockSize,
                         std::uint64_t& runningOffset, std::uint64_t blockStart, picojson::array& bufferViews)
{
    bool ok = true;
    // Three 4-byte floats per vertex, so 100 vertices take 1200 bytes. The length follows the
    // vertex count, not the size of the delta list.
    const std::uint64_t length = 12 * vertexCount;
    for (const MorphTarget& target : mesh.morphTargets) {
        for (const qvn::DoubleVector* deltas : {&target.positionDeltas, &target.normalDeltas, &target.tangentDeltas}) {
            // An absent delta list takes no view and no bytes, so the running offset stays put.
            if (deltas->empty())
                continue;
            addBufferView(length, runningOffset, 12, kArrayBuffer, bufferViews);
            // The running offset is absolute, so the block's start is subtracted before comparing.
            // After a failed check the loop goes on, so every bad view is reported.
            if (blockSize != 0 && !checkBufferView(blockSize, runningOffset - blockStart, length))
                ok = false;
            runningOffset += length;
        }
    }
    return ok;
}

void writePrimitive(picojson::array& accessors, picojson::array& primitives, std::int64_t indexView,
                    const PrimitiveRange& range, const VertexAttributeList& list, std::uint64_t& accessorCounter,
                    const std::uint8_t* vertexData, std::uint64_t meshVertices)
{
    std::int32_t targetCount = 0;
    // Finds the highest target index plus one. Base attributes have a negative index, so -1
    // contributes 0 and a mesh without morph targets ends with no target objects.
    for (const VertexAttributeInfo& entry : list)
        targetCount = std::max(targetCount, entry.targetIndex + 1);
    std::vector<picojson::object> targets(static_cast<std::size_t>(targetCount));

    // The index accessor. A range numbers its vertices from 0 in order of first use, so its
    // indices run over 0 .. vertexCount - 1, each taken.
    const std::uint64_t smallest = 0;
    // An empty range gets 0 as its largest index, since vertexCount - 1 would wrap around for an
    // unsigned zero.
    const std::uint64_t largest = range.indexCount == 0 || range.vertexCount == 0 ? 0 : range.vertexCount - 1;
    // The counter supplies the number and addAccessor the entry, so the counter must equal the
    // array's size on entry or the primitive would name the wrong accessors.
    const std::uint64_t indexAccessor = accessorCounter++;
    const std::uint64_t indexSize = range.indexComponentType == kUnsignedInt ? 4 : 2;
    // The byte offset is relative to the index view: with 2-byte indices, a range starting at
    // index 300 begins at byte 600.
    addAccessor(indexView, range.firstIndex * indexSize, range.indexComponentType, range.indexCount, "SCALAR",
                {static_cast<double>(smallest)}, {static_cast<double>(largest)}, accessors);

    picojson::object attributes;
    std::uint64_t start = 0;
    for (const VertexAttributeInfo& entry : list) {
        const bool joints = entry.kind == "joints";
        std::vector<double> min;
        std::vector<double> max;
        // The word where this range's values begin in the whole vertex data. With 100 mesh
        // vertices and a 3-word attribute ahead of this 3-word one, start is 300, and a range from
        // vertex 40 begins at 300 + 120 = 420.
        const std::uint64_t first = start + entry.words * range.firstVertex;
        // Joints are four 16-bit values packed in words, so their component count is 4 rather than
        // the word count; other entries hold one float per word.
        if (joints)
            computeUint16Bounds(vertexData, first, entry.words, range.vertexCount, 4, min, max);
        else
            computeFloatBounds(vertexData, first, entry.words, range.vertexCount, entry.words, min, max);
        // This offset leaves start out, because the entry's view already begins at the attribute:
        // vertex 40 of a 3-word attribute lies at byte 480. The view number comes from the list
        // and must match the order in which the views were added.
        addAccessor(entry.bufferView, entry.words * 4 * range.firstVertex, joints ? kUnsignedShort : kFloat,
                    range.vertexCount, entry.accessorType, min, max, accessors);
        const picojson::value number = jsonNumber(accessorCounter++);
        if (entry.targetIndex < 0)
            attributes[entry.gltfName] = number;
        else
            targets[static_cast<std::size_t>(entry.targetIndex)][entry.gltfName] = number;
        // Steps over the attribute for all vertices of the mesh, not just this range. List order
        // must therefore equal the order of the data in the block, morph entries included.
        start += meshVertices * entry.words;
    }

    primitives.emplace_back(
        makePrimitiveObject(indexAccessor, std::move(attributes), std::move(targets), range.material));
}

picojson::object makePrimitiveObject(std::uint64_t indexAccessor, picojson::object attributes,
                                     std::vector<picojson::object> targets, std::int64_t material)
{
    picojson::object primitive;
    primitive["indices"] = jsonNumber(indexAccessor);
    primitive["attributes"] = picojson::value(std::move(attributes));
    // glTF does not allow an empty "targets" array, so the member is left out when there is
    // nothing to put in it.
    if (!targets.empty()) {
        picojson::array targetArray;
        for (picojson::object& t : targets)
            targetArray.emplace_back(std::move(t));
        primitive["targets"] = picojson::value(std::move(targetArray));
    }
    primitive["material"] = jsonNumber(material);
    primitive["mode"] = jsonNumber(4.0);
    return primitive;
}

bool writeMeshData(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list, bool colorsHaveAlpha,
                   MeshWriteTarget target, picojson::array& primitives, DataBlock& block)
{
    PlanarMeshLayout layout;
    const std::uint64_t stride =
        preparePlanarMeshBlock(mesh, list, colorsHaveAlpha, block, layout, target.indicesWritten);
    // A stride of 0 is how the preparation signals failure. The block is emptied so that no
    // half-built data stays with the caller, and no view has been added yet.
    if (stride == 0) {
        block.clear();
        errorStream(1) << "An error occurred during data preparation for the glTF export. Cannot proceed." << std::endl;
        return false;
    }
    const std::uint64_t vertices = layout.vertexCount;
    const std::uint64_t indexBytes = layout.indexBytes;
    const std::uint64_t total = block.size();
    // Taken before any view is appended, so it is the number the index view is about to get.
    const std::int64_t firstView = static_cast<std::int64_t>(target.bufferViews.size());

    // The views: indices, then one per attribute entry, back to back over the block.
    bool ok = true;
    const std::uint64_t blockStart = target.runningOffset;
    addBufferView(indexBytes, target.runningOffset, 0, kElementArrayBuffer, target.bufferViews);
    // The check stands left of the && so that it runs, and reports, even after an earlier one
    // failed.
    ok = checkBufferView(total, 0, indexBytes) && ok;
    // The padding belongs to no view but must still be counted: 7 indices of 2 bytes from offset
    // 1000 end at 1014, and 2 bytes of padding put the first attribute at 1016.
    target.runningOffset += indexBytes + layout.padding;
    for (const VertexAttributeInfo& entry : list) {
        // Morph data gets its views from addMorphTargetViews after this loop, so giving it one
        // here would add it twice and shift every later offset.
        if (entry.kind == "targets")
            continue;
        const std::uint64_t length = 4 * entry.words * vertices;
        addBufferView(length, target.runningOffset, 4 * entry.words, kArrayBuffer, target.bufferViews);
        ok = checkBufferView(total, target.runningOffset - blockStart, length) && ok;
        target.runningOffset += length;
    }
    ok = addMorphTargetViews(*mesh, vertices, total, target.runningOffset, blockStart, target.bufferViews) && ok;
    // Stops before any accessor or primitive refers to a bad view. The views already appended and
    // the advanced offset are not rolled back, so the caller must treat false as the end of the
    // export.
    if (!ok)
        return false;

    // Points into the block, so the block must not be resized while the ranges are written.
    const std::uint8_t* vertexData = block.data() + indexBytes + layout.padding;
    for (const PrimitiveRange& range : layout.ranges)
        writePrimitive(target.accessors, primitives, firstView, range, list, target.accessorCounter, vertexData,
                       vertices);
    return true;
}

} // namespace qvnx::gltf
