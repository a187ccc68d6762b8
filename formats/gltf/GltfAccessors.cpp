/*
 * Copies glTF accessor data out of a tinygltf model: into flat double and integer arrays for mesh
 * primitives, and into typed buffer objects for animation. A public reader looks up the accessor,
 * a switch on its component type picks the source type, and appendValues locates the bytes, grows
 * the target, converts each value and applies sparse substitutions. Inner helpers return a Status
 * without logging, and the public readers turn it into a log message and a false or null result.
 * The array readers append, so several primitives can share one array; this is why index reading
 * adds a base and why normals must be appended before the tangents of the same vertices. Apart
 * from this path, accessorCopyBytes adds up from counts and types alone how much memory such
 * copies take.
 */
#include "formats/gltf/GltfAccessors.h"

#include "core/HugePages.h"

#include "asset/BufferData.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/TinyGltf.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace qvnx::gltf {

namespace {

using tinygltf::Accessor;
using tinygltf::Model;

// Result of the inner helpers, kept free of logging so that mesh and animation readers can word
// their own messages. Missing comes from the public readers when the index lookup fails; the
// helpers below them yield the other values.
enum class Status { Ok, Missing, Outside, TooLarge };

// True when the product does not fit in 64 bits; product then holds the wrapped value, so test the
// result before using it.
bool multiplyOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t& product)
{
    return __builtin_mul_overflow(a, b, &product);
}

bool addOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return __builtin_add_overflow(a, b, &sum); }

// Whether a container of existing + added elements of elementBytes each stays within the
// allocation budget.
bool withinBudget(std::uint64_t existing, std::uint64_t added, std::uint64_t elementBytes)
{
    // The elements already present are counted too, so repeated appends to one container cannot
    // creep past the budget. The short-circuit order matters: each step uses the number the step
    // before it has proved not to have wrapped.
    std::uint64_t total = 0;
    std::uint64_t bytes = 0;
    return !addOverflows(existing, added, total) && !multiplyOverflows(total, elementBytes, bytes) &&
           bytes <= qvn::limits::kMaxAllocationBytes;
}

// tinygltf answers an unknown type with a negative number. It becomes 0 here, since a direct cast
// to size_t would turn it into a huge count.
std::size_t typeComponents(int type)
{
    const int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(type));
    return components > 0 ? static_cast<std::size_t>(components) : 0;
}

// The bytes of a buffer view, which must lie inside its buffer's data.
struct ViewBytes {
    const unsigned char* data = nullptr;
    std::uint64_t length = 0;
    std::uint64_t stride = 0;
};

// Follows view to buffer and fills out only when both indices and the byte range hold; on failure
// out keeps its earlier contents.
Status viewBytes(const Model& model, int viewIndex, ViewBytes& out)
{
    // The sign is tested before the cast, because a negative index cast to size_t becomes a very
    // large one.
    if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= model.bufferViews.size())
        return Status::Outside;
    const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(viewIndex)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size())
        return Status::Outside;
    const auto& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
    // The length is compared with what remains after the offset, as offset plus length could wrap.
    // With 100 bytes of data, offset 90 and length 20, 20 exceeds the remaining 10 and the view is
    // refused. The first test keeps the subtraction from going below zero.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
        return Status::Outside;
    out.data = data.data() + view.byteOffset;
    out.length = view.byteLength;
    // May be 0, which means tightly packed; readerElementStride resolves it once the element size
    // is known.
    out.stride = view.byteStride;
    return Status::Ok;
}

// Whether count elements of elementBytes, stride bytes apart, starting offset bytes into a
// region of length bytes, lie inside the region.
bool elementsFit(std::uint64_t offset, std::uint64_t count, std::uint64_t stride, std::uint64_t elementBytes,
                 std::uint64_t length)
{
    if (offset > length)
        return false;
    // Without this return, count - 1 would wrap. An empty range fits even when its offset equals
    // the length.
    if (count == 0)
        return true;
    std::uint64_t span = 0;
    std::uint64_t end = 0;
    // The last element needs its own bytes but not a full stride. Three elements of 12 bytes, 16
    // apart, from offset 0 end at 2 * 16 + 12 = 44, so a 44-byte region is enough although 3 * 16
    // is 48. Any overflow on the way counts as not fitting.
    return !multiplyOverflows(count - 1, stride, span) && !addOverflows(span, elementBytes, span) &&
           !addOverflows(offset, span, end) && end <= length;
}

} // namespace

// Gives the distance in bytes between elements, rounded down to whole components. With 4-byte
// components and n = 3, a stride of 0 gives the packed 12, 16 stays 16, and 18 becomes 16. A
// stride smaller than one component counts as packed, and testing z == 0 first avoids a division
// by zero.
std::uint64_t readerElementStride(std::uint64_t byteStride, std::uint64_t componentBytes, std::uint64_t n)
{
    const std::uint64_t z = componentBytes;
    const bool packed = z == 0 || byteStride < z || byteStride / z == n;
    return packed ? n * z : z * (byteStride / z);
}

// Uses the same stride function as locateElements, so the range checked here is the range read
// later. Change the two together.
bool accessorFitsView(std::uint64_t byteOffset, std::uint64_t count, std::uint64_t byteStride,
                      std::uint64_t componentBytes, std::uint64_t n, std::uint64_t viewLength)
{
    return elementsFit(byteOffset, count, readerElementStride(byteStride, componentBytes, n), n * componentBytes,
                       viewLength);
}

namespace {

// Where the n components of each element lie; first is null for an accessor without buffer
// view (zeros).
struct Elements {
    const unsigned char* first = nullptr;
    std::uint64_t stride = 0;
};

Status locateElements(const Model& model, const Accessor& accessor, std::size_t n, std::size_t z, Elements& out)
{
    out = Elements{};
    // Only -1 stands for an absent view and leaves first null, so appendValues keeps its fill
    // values. Other negative indices go on to viewBytes and are refused there.
    if (accessor.bufferView == -1)
        return Status::Ok;
    ViewBytes view;
    if (Status status = viewBytes(model, accessor.bufferView, view); status != Status::Ok)
        return status;
    out.stride = readerElementStride(view.stride, z, n);
    if (!accessorFitsView(accessor.byteOffset, accessor.count, view.stride, z, n, view.length))
        return Status::Outside;
    // Set only after the range check, so a non-null first means that all accessor.count elements
    // can be read at this stride.
    out.first = view.data + accessor.byteOffset;
    return Status::Ok;
}

// Goes through memcpy because view offsets need not be aligned for Source, and dereferencing a
// cast pointer would then be undefined. The bytes are taken in the machine's own order.
template <class Source>
Source loadValue(const unsigned char* bytes)
{
    Source value;
    std::memcpy(&value, bytes, sizeof(Source));
    return value;
}

// The default case stands for 32-bit indices; applySparse has already refused component types
// other than the three unsigned ones.
std::uint64_t loadSparseIndex(const unsigned char* bytes, int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return loadValue<std::uint8_t>(bytes);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return loadValue<std::uint16_t>(bytes);
    default: return loadValue<std::uint32_t>(bytes);
    }
}

// Substitutes the sparse values of the accessor into out (count * n values, already read).
template <class Source, class Target, class Convert>
Status applySparse(const Model& model, const Accessor& accessor, std::size_t n, Target* out, Convert convert)
{
    if (!accessor.sparse.isSparse)
        return Status::Ok;
    const auto& sparse = accessor.sparse;
    // Negative numbers are refused before the casts below would turn them into huge unsigned ones.
    if (sparse.count < 0 || sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0)
        return Status::Outside;
    if (sparse.count == 0)
        return Status::Ok;
    std::size_t indexBytes = 0;
    switch (sparse.indices.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: indexBytes = 1; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: indexBytes = 2; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: indexBytes = 4; break;
    default: return Status::Outside;
    }
    ViewBytes indices;
    ViewBytes values;
    if (viewBytes(model, sparse.indices.bufferView, indices) != Status::Ok ||
        viewBytes(model, sparse.values.bufferView, values) != Status::Ok)
        return Status::Outside;
    const std::uint64_t count = static_cast<std::uint64_t>(sparse.count);
    const std::size_t z = sizeof(Source);
    // Steps over whole values of the accessor's type even when fewer components are wanted: for
    // float VEC4 values read with n = 3 the step is 16 bytes while 12 are read.
    const std::uint64_t valueStride = std::max(typeComponents(accessor.type), n) * z;
    if (!elementsFit(static_cast<std::uint64_t>(sparse.indices.byteOffset), count, indexBytes, indexBytes,
                     indices.length) ||
        !elementsFit(static_cast<std::uint64_t>(sparse.values.byteOffset), count, valueStride, n * z, values.length))
        return Status::Outside;
    const unsigned char* indexData = indices.data + sparse.indices.byteOffset;
    const unsigned char* valueData = values.data + sparse.values.byteOffset;
    // Indices are taken in stored order without requiring them to be sorted or unique, so for a
    // duplicate the later value wins.
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t element = loadSparseIndex(indexData + k * indexBytes, sparse.indices.componentType);
        // Keeps the write inside the count * n values of out. Substitutions made before a bad
        // index stay in out, and the caller has to discard them, as appendValues does.
        if (element >= accessor.count)
            return Status::Outside;
        const unsigned char* source = valueData + k * valueStride;
        for (std::size_t j = 0; j < n; ++j)
            out[element * n + j] = convert(loadValue<Source>(source + j * z));
    }
    return Status::Ok;
}

// Appends count * n values of the accessor read as Source and converted to Target.
template <class Source, class Target, class Convert>
Status appendValues(const Model& model, const Accessor& accessor, std::size_t n, qvn::HandleVector<Target>& target,
                    Convert convert)
{
    // The source range is checked before the target grows, so a bad view costs no allocation.
    Elements elements;
    if (Status status = locateElements(model, accessor, n, sizeof(Source), elements); status != Status::Ok)
        return status;
    std::uint64_t valueCount = 0;
    // The budget is measured in Target, not in the stored type: 1000 float VEC3 elements read as
    // doubles need 3000 * 8 = 24000 bytes.
    if (multiplyOverflows(accessor.count, n, valueCount) || !withinBudget(target.size(), valueCount, sizeof(Target)))
        return Status::TooLarge;
    const std::size_t start = target.size();
    // The fill is a converted zero rather than plain zero, since convert may shift values: for
    // indices with base 100, an accessor without a view must yield 100 everywhere.
    qvn::resizeOnHugePages(target.vector(), start + static_cast<std::size_t>(valueCount), convert(Source{}));
    // Taken after the resize, which may move the storage.
    Target* out = target.data() + start;
    if (elements.first) {
        for (std::uint64_t i = 0; i < accessor.count; ++i) {
            const unsigned char* element = elements.first + i * elements.stride;
            for (std::size_t j = 0; j < n; ++j)
                out[i * n + j] = convert(loadValue<Source>(element + j * sizeof(Source)));
        }
    }
    // Runs for accessors without a buffer view too, where the sparse values replace some of the
    // fill values.
    if (Status status = applySparse<Source>(model, accessor, n, out, convert); status != Status::Ok) {
        // Cuts the target back to its old length, so a failed read leaves no partial values for
        // the next primitive to follow.
        target.resize(start);
        return status;
    }
    return Status::Ok;
}

// count * n zeros, for component types that are not read.
template <class Target>
Status appendZeros(const Accessor& accessor, std::size_t n, qvn::HandleVector<Target>& target)
{
    // Looks at neither the buffer view nor the sparse data; only the element count and the budget
    // matter here.
    std::uint64_t valueCount = 0;
    if (multiplyOverflows(accessor.count, n, valueCount) || !withinBudget(target.size(), valueCount, sizeof(Target)))
        return Status::TooLarge;
    target.resize(target.size() + static_cast<std::size_t>(valueCount), Target{});
    return Status::Ok;
}

// The signed range has one more negative value than positive ones: for bytes, 127 gives 1.0 but
// -128 / 127 is about -1.008, so the result is clamped to -1.
template <class T>
double normalizedSigned(T c, double maxValue)
{
    return std::max(static_cast<double>(c) / maxValue, -1.0);
}

// Normalized integers are divided by the largest value of their type: an unsigned byte 51 becomes
// 51 / 255 = 0.2, or 51.0 when the flag is off. The flag has no effect on float and double
// sources. An unknown component type gives zeros and still counts as success.
Status appendDoubles(const Model& model, const Accessor& accessor, std::size_t n, qvn::DoubleVector& target)
{
    const bool normalized = accessor.normalized;
    switch (accessor.componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        return appendValues<std::int8_t>(model, accessor, n, target, [normalized](std::int8_t c) {
            return normalized ? normalizedSigned(c, 127.0) : static_cast<double>(c);
        });
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return appendValues<std::uint8_t>(model, accessor, n, target, [normalized](std::uint8_t c) {
            return normalized ? c / 255.0 : static_cast<double>(c);
        });
    case TINYGLTF_COMPONENT_TYPE_SHORT:
        return appendValues<std::int16_t>(model, accessor, n, target, [normalized](std::int16_t c) {
            return normalized ? normalizedSigned(c, 32767.0) : static_cast<double>(c);
        });
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return appendValues<std::uint16_t>(model, accessor, n, target, [normalized](std::uint16_t c) {
            return normalized ? c / 65535.0 : static_cast<double>(c);
        });
    case TINYGLTF_COMPONENT_TYPE_INT:
        return appendValues<std::int32_t>(model, accessor, n, target, [normalized](std::int32_t c) {
            return normalized ? normalizedSigned(c, 2147483647.0) : static_cast<double>(c);
        });
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return appendValues<std::uint32_t>(model, accessor, n, target, [normalized](std::uint32_t c) {
            return normalized ? c / 4294967295.0 : static_cast<double>(c);
        });
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return appendValues<float>(model, accessor, n, target, [](float c) { return static_cast<double>(c); });
    case TINYGLTF_COMPONENT_TYPE_DOUBLE:
        return appendValues<double>(model, accessor, n, target, [](double c) { return c; });
    default: return appendZeros(accessor, n, target);
    }
}

Status appendUInts(const Model& model, const Accessor& accessor, std::size_t n, qvn::UIntVector& target)
{
    // Goes through a signed 64-bit value, so negative sources wrap modulo 2^32: -1 becomes
    // 4294967295. Float and double accessors are not converted at all; they fall to the default
    // case and give zeros.
    auto widen = [](auto c) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(c)); };
    switch (accessor.componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: return appendValues<std::int8_t>(model, accessor, n, target, widen);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return appendValues<std::uint8_t>(model, accessor, n, target, widen);
    case TINYGLTF_COMPONENT_TYPE_SHORT: return appendValues<std::int16_t>(model, accessor, n, target, widen);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return appendValues<std::uint16_t>(model, accessor, n, target, widen);
    case TINYGLTF_COMPONENT_TYPE_INT: return appendValues<std::int32_t>(model, accessor, n, target, widen);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return appendValues<std::uint32_t>(model, accessor, n, target, widen);
    default: return appendZeros(accessor, n, target);
    }
}

// The mesh readers' report of a failure; true for success.
bool reportModelStatus(Status status, int accessor)
{
    switch (status) {
    case Status::Ok: return true;
    case Status::Missing:
        qvn::lossStream() << "Cannot load glTF model: accessor " << accessor << " does not exist." << std::endl;
        return false;
    case Status::Outside:
        qvn::lossStream() << "Cannot load glTF model: accessor " << accessor << " lies outside its buffer."
                          << std::endl;
        return false;
    case Status::TooLarge:
        qvn::lossStream() << "Cannot load glTF model: accessor " << accessor << " is larger than the memory budget."
                          << std::endl;
        return false;
    }
    return false;
}

// The pointer refers into model.accessors and holds only as long as that vector is left unchanged.
// Null means the index is out of range.
const Accessor* findAccessor(const Model& model, int accessor)
{
    if (accessor < 0 || static_cast<std::size_t>(accessor) >= model.accessors.size())
        return nullptr;
    return &model.accessors[static_cast<std::size_t>(accessor)];
}

bool reportDimension()
{
    qvn::lossStream() << "Cannot load glTF model: found attribute with invalid dimension." << std::endl;
    return false;
}

// Every vertex attribute of a primitive has one element per vertex.
bool checkVertexCount(const Accessor& accessor, int index, std::uint64_t vertexCount)
{
    // Attributes are appended end to end, so a wrong count here would shift the values of whatever
    // is appended to the same array next.
    if (accessor.count == vertexCount)
        return true;
    qvn::lossStream() << "Cannot load glTF model: accessor " << index << " has " << accessor.count
                      << " elements where the primitive has " << vertexCount << " vertices." << std::endl;
    return false;
}

// Fills in for an absent attribute. value must point to n numbers, which are repeated whole: count
// 2 with (0, 0, 1) appends 0, 0, 1, 0, 0, 1.
bool appendCopies(qvn::DoubleVector& target, std::uint64_t count, const double* value, std::size_t n)
{
    if (!withinBudget(target.size(), count * n, sizeof(double))) {
        qvn::lossStream() << "Cannot load glTF model: the primitive is larger than the memory budget." << std::endl;
        return false;
    }
    target.reserve(target.size() + static_cast<std::size_t>(count * n));
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < n; ++j)
            target.pushBack(value[j]);
    return true;
}

} // namespace

// n is not compared with the accessor's type here. It sets both how many values each element
// yields and the packed stride, so the caller must pass a count that suits the type; loadAttribute
// checks this first.
bool readAccessorToDoubles(const Model& model, int accessor, int n, qvn::DoubleVector& target)
{
    const Accessor* found = findAccessor(model, accessor);
    if (!found)
        return reportModelStatus(Status::Missing, accessor);
    return reportModelStatus(appendDoubles(model, *found, static_cast<std::size_t>(n), target), accessor);
}

bool readAccessorToUInts(const Model& model, int accessor, int n, qvn::UIntVector& target)
{
    const Accessor* found = findAccessor(model, accessor);
    if (!found)
        return reportModelStatus(Status::Missing, accessor);
    return reportModelStatus(appendUInts(model, *found, static_cast<std::size_t>(n), target), accessor);
}

bool readIndexAccessor(const Model& model, int accessor, std::uint32_t base, qvn::UIntVector& target)
{
    const Accessor* found = findAccessor(model, accessor);
    if (!found)
        return reportModelStatus(Status::Missing, accessor);
    // Moves indices local to a primitive to where its vertices start in the shared arrays: with
    // base 100, index 2 becomes 102. The sum is 32-bit and wraps if it grows beyond that.
    auto offset = [base](auto c) { return static_cast<std::uint32_t>(c) + base; };
    Status status;
    switch (found->componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        status = appendValues<std::uint8_t>(model, *found, 1, target, offset);
        break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        status = appendValues<std::uint32_t>(model, *found, 1, target, offset);
        break;
    // Component types other than unsigned byte and unsigned int are read as 16-bit values.
    default: status = appendValues<std::uint16_t>(model, *found, 1, target, offset); break;
    }
    return reportModelStatus(status, accessor);
}

// first + count must not exceed source.size(), as the iterators are formed without a check.
void appendIndexRange(qvn::UIntVector& target, const qvn::UIntVector& source, std::size_t first, std::size_t count)
{
    target.vector().insert(target.vector().end(), source.begin() + first, source.begin() + first + count);
}

bool loadAttribute(const Model& model, int accessor, qvn::DoubleVector& target, int n, std::uint64_t vertexCount,
                   const double* defaults)
{
    // A negative index means the primitive lacks this attribute. Repeating the defaults keeps one
    // element per vertex, so the array stays in step with the others. defaults is read only on
    // this path.
    if (accessor < 0)
        return appendCopies(target, vertexCount, defaults, static_cast<std::size_t>(n));
    const Accessor* found = findAccessor(model, accessor);
    if (!found)
        return reportModelStatus(Status::Missing, accessor);
    // Compares component counts, not types, so a MAT2 accessor passes for n = 4. This check and
    // the next come before the read, so a refusal appends nothing.
    if (typeComponents(found->type) != static_cast<std::size_t>(n))
        return reportDimension();
    if (!checkVertexCount(*found, accessor, vertexCount))
        return false;
    return readAccessorToDoubles(model, accessor, n, target);
}

// The target receives four numbers per vertex whatever the source has: an absent attribute becomes
// opaque white, and RGB gains an alpha of 1.
bool loadColorAttribute(const Model& model, int accessor, qvn::DoubleVector& target, std::uint64_t vertexCount)
{
    static constexpr double kWhite[4] = {1.0, 1.0, 1.0, 1.0};
    if (accessor < 0)
        return appendCopies(target, vertexCount, kWhite, 4);
    const Accessor* found = findAccessor(model, accessor);
    if (!found)
        return reportModelStatus(Status::Missing, accessor);
    if (found->type != TINYGLTF_TYPE_VEC3 && found->type != TINYGLTF_TYPE_VEC4 && found->type != TINYGLTF_TYPE_MAT2)
        return reportDimension();
    if (!checkVertexCount(*found, accessor, vertexCount))
        return false;
    // VEC4 and MAT2 both hold four components and can be appended directly.
    if (found->type != TINYGLTF_TYPE_VEC3)
        return readAccessorToDoubles(model, accessor, 4, target);
    // RGB goes through a temporary because an alpha has to be put after each triple: (0.2, 0.4,
    // 0.6) is appended as 0.2, 0.4, 0.6, 1.0. The count check above ensures rgb holds 3 *
    // vertexCount values, which the loop's indexing relies on.
    qvn::DoubleVector rgb;
    if (!readAccessorToDoubles(model, accessor, 3, rgb))
        return false;
    // The read checked three numbers per vertex in the temporary; the target needs four, on top of
    // what it already holds.
    if (!withinBudget(target.size(), vertexCount * 4, sizeof(double)))
        return reportModelStatus(Status::TooLarge, accessor);
    target.reserve(target.size() + static_cast<std::size_t>(vertexCount * 4));
    for (std::uint64_t i = 0; i < vertexCount; ++i) {
        target.pushBack(rgb[3 * i]);
        target.pushBack(rgb[3 * i + 1]);
        target.pushBack(rgb[3 * i + 2]);
        target.pushBack(1.0);
    }
    return true;
}

// Splits four-number tangents into xyz and a bitangent built from the normal, appending three
// numbers per vertex to each output. The normals of these vertices must already be in normals, and
// tangents must not yet hold theirs.
bool loadTangentAttribute(const Model& model, int accessor, int n, const qvn::DoubleVector& normals,
                          qvn::DoubleVector& tangents, qvn::DoubleVector& bitangents)
{
    const Accessor* found = findAccessor(model, accessor);
    if (!found)
        return reportModelStatus(Status::Missing, accessor);
    qvn::DoubleVector frames;
    Status status;
    // Only floating-point tangents are read. Integer ones become zeros, which keeps the arrays in
    // step and yields zero bitangents.
    if (found->componentType == TINYGLTF_COMPONENT_TYPE_FLOAT || found->componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE)
        status = appendDoubles(model, *found, static_cast<std::size_t>(n), frames);
    else
        status = appendZeros(*found, static_cast<std::size_t>(n), frames);
    if (!reportModelStatus(status, accessor))
        return false;

    // The length of tangents before appending is also where this primitive's normals start, since
    // both arrays hold three numbers per vertex. This holds only while earlier primitives filled
    // both equally.
    const std::size_t k = tangents.size();
    const std::size_t count = frames.size() / 4;
    // The normals of the same vertices were appended at the same positions just before.
    const std::size_t vertexNormals = normals.size() < k ? 0 : (normals.size() - k) / 3;
    // Fewer normals than tangents would send the loop past the end of normals. With k = 30 and
    // normals.size() = 60 there are 10 normals, so 12 tangents are reported and refused; surplus
    // normals are accepted.
    if (vertexNormals < count)
        return checkVertexCount(*found, accessor, vertexNormals);
    tangents.reserve(tangents.size() + frames.size() / 4 * 3);
    bitangents.reserve(bitangents.size() + frames.size() / 4 * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = frames[4 * i], y = frames[4 * i + 1], z = frames[4 * i + 2], w = frames[4 * i + 3];
        const double* normal = normals.at(k + 3 * i);
        tangents.pushBack(x);
        tangents.pushBack(y);
        tangents.pushBack(z);
        // The bitangent is w times the cross product of normal and tangent, w giving its
        // direction. Normal (0, 0, 1), tangent (1, 0, 0) and w = -1 give (0, -1, 0).
        bitangents.pushBack(w * (normal[1] * z - normal[2] * y));
        bitangents.pushBack(w * (normal[2] * x - normal[0] * z));
        bitangents.pushBack(w * (normal[0] * y - normal[1] * x));
    }
    return true;
}

// Gathers the accessor's components as raw bytes and hands them to makeBufferData with their type.
// Failure gives null, so callers must test the result.
std::shared_ptr<BufferData> loadBufferData(const Model& model, int accessor)
{
    const Accessor* found = findAccessor(model, accessor);
    if (!found) {
        qvn::lossStream() << "Cannot load animation: Invalid Accessor." << std::endl;
        return nullptr;
    }
    // -1: no buffer view, read as zeros.
    if (found->bufferView < -1 || found->bufferView >= static_cast<int>(model.bufferViews.size())) {
        qvn::lossStream() << "Cannot load animation: Invalid BufferView." << std::endl;
        return nullptr;
    }
    // Checked here to give a message of its own; whether the bytes lie inside the buffer is left
    // to appendValues.
    if (found->bufferView >= 0) {
        const int buffer = model.bufferViews[static_cast<std::size_t>(found->bufferView)].buffer;
        if (buffer < 0 || static_cast<std::size_t>(buffer) >= model.buffers.size()) {
            qvn::lossStream() << "Cannot load animation: Invalid Buffer." << std::endl;
            return nullptr;
        }
    }
    // Types not listed in the switch keep this value and are read as one component per element.
    int typeCode = SCALAR;
    switch (found->type) {
    case TINYGLTF_TYPE_VEC2: typeCode = VEC2; break;
    case TINYGLTF_TYPE_VEC3: typeCode = VEC3; break;
    case TINYGLTF_TYPE_VEC4: typeCode = VEC4; break;
    case TINYGLTF_TYPE_MAT2: typeCode = MAT2; break;
    case TINYGLTF_TYPE_MAT3: typeCode = MAT3; break;
    case TINYGLTF_TYPE_MAT4: typeCode = MAT4; break;
    default: break;
    }
    const std::size_t components = static_cast<std::size_t>(getNumComponents(typeCode));
    // The raw component values, tightly packed (the view's stride is not applied).
    qvn::HandleVector<std::uint8_t> raw;
    // Components are read as unsigned integers of their own width and kept unchanged, so signed
    // and float values survive bit for bit: a float 1.0 travels as 0x3F800000. Elements spaced
    // apart in the view are picked up at their stride and laid end to end, sparse substitutions
    // included.
    auto copy = [](auto c) { return c; };
    Status status = Status::Ok;
    switch (found->componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        qvn::HandleVector<std::uint8_t> values;
        status = appendValues<std::uint8_t>(model, *found, components, values, copy);
        raw = std::move(values);
        break;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        qvn::HandleVector<std::uint16_t> values;
        status = appendValues<std::uint16_t>(model, *found, components, values, copy);
        raw.resize(values.size() * 2);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!raw.empty())
            std::memcpy(raw.data(), values.data(), raw.size());
        break;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        qvn::HandleVector<std::uint32_t> values;
        status = appendValues<std::uint32_t>(model, *found, components, values, copy);
        raw.resize(values.size() * 4);
        if (!raw.empty())
            std::memcpy(raw.data(), values.data(), raw.size());
        break;
    }
    // Signed 32-bit integers and doubles end here, with null and no message.
    default: return nullptr; // no buffer family member for this component type
    }
    // Tested once for all cases above; after a failed read the vectors are empty, so the copies
    // did nothing. A read over the memory budget gives this same message.
    if (status != Status::Ok) {
        qvn::lossStream() << "Cannot load animation: accessor data lies outside its buffer." << std::endl;
        return nullptr;
    }
    // The component type and normalized flag go along because the raw bytes no longer tell signed,
    // unsigned and float values apart.
    return makeBufferData(typeCode, found->componentType, found->normalized, found->count,
                          std::as_bytes(std::span<const std::uint8_t>(raw.data(), raw.size())));
}

namespace {

// Adds count * values * bytesPerValue to the total, saturating.
void addCopy(std::uint64_t& total, std::uint64_t count, std::uint64_t values, std::uint64_t bytesPerValue)
{
    // Once the total is UINT64_MAX it stays there: adding zero leaves it and adding anything more
    // overflows again. A caller comparing it with a limit therefore never sees a small wrapped
    // number.
    std::uint64_t bytes = 0;
    if (multiplyOverflows(count, values, bytes) || multiplyOverflows(bytes, bytesPerValue, bytes) ||
        addOverflows(total, bytes, total))
        total = UINT64_MAX;
}

// Null makes the callers add nothing, so absent or invalid references do not stop the estimate and
// are not logged here.
const Accessor* accessorAt(const Model& model, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size())
        return nullptr;
    return &model.accessors[static_cast<std::size_t>(index)];
}

// Sizes follow the type of the copy, not the stored one. For 100 vertices, VEC4 joints take 100 *
// 4 * 4 = 1600 bytes, VEC3 positions 100 * 3 * 8 = 2400, and tangents 100 * 6 * 8 = 4800 whatever
// their stored type.
void addAttributeCopy(const Model& model, const std::string& name, int index, std::uint64_t& total)
{
    const Accessor* accessor = accessorAt(model, index);
    if (!accessor)
        return;
    const std::uint64_t components = typeComponents(accessor->type);
    // True for names that begin with the prefix, so each numbered joint set is matched.
    if (name.rfind("JOINTS_", 0) == 0)
        addCopy(total, accessor->count, components, sizeof(std::uint32_t));
    else if (name == "TANGENT")
        addCopy(total, accessor->count, 6, sizeof(double)); // tangents and bitangents
    else
        addCopy(total, accessor->count, components, sizeof(double));
}

// For data kept at its stored width, as loadBufferData does. An unknown component type has no
// positive size and adds nothing.
void addRawCopy(const Model& model, int index, std::uint64_t& total)
{
    const Accessor* accessor = accessorAt(model, index);
    if (!accessor)
        return;
    const int componentBytes = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(accessor->componentType));
    addCopy(total, accessor->count, typeComponents(accessor->type),
            componentBytes > 0 ? static_cast<std::uint64_t>(componentBytes) : 0);
}

} // namespace

// Counts references, not accessors: one used by two primitives is added twice, as each reads its
// own copy. No buffer bytes are read and nothing is checked against the buffers. The sum saturates
// instead of wrapping.
std::uint64_t accessorCopyBytes(const Model& model)
{
    // A mesh counts once however many nodes refer to it, and not at all if no node does.
    std::vector<bool> usedMeshes(model.meshes.size(), false);
    for (const tinygltf::Node& node : model.nodes)
        if (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < usedMeshes.size())
            usedMeshes[static_cast<std::size_t>(node.mesh)] = true;

    std::uint64_t total = 0;
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        if (!usedMeshes[m])
            continue;
        for (const tinygltf::Primitive& primitive : model.meshes[m].primitives) {
            for (const auto& [name, index] : primitive.attributes)
                addAttributeCopy(model, name, index, total);
            // Morph target attributes are sized by the same rules as the base attributes.
            for (const auto& target : primitive.targets)
                for (const auto& [name, index] : target)
                    addAttributeCopy(model, name, index, total);
            // A primitive without indices gives null here and adds nothing. Indices are widened to
            // 32 bits, so 300 stored as 16-bit values count as 1200 bytes.
            if (const Accessor* indices = accessorAt(model, primitive.indices))
                addCopy(total, indices->count, 1, sizeof(std::uint32_t));
        }
    }
    for (const tinygltf::Skin& skin : model.skins)
        addRawCopy(model, skin.inverseBindMatrices, total);
    for (const tinygltf::Animation& animation : model.animations) {
        for (const tinygltf::AnimationSampler& sampler : animation.samplers) {
            addRawCopy(model, sampler.input, total);
            addRawCopy(model, sampler.output, total);
        }
    }
    return total;
}

} // namespace qvnx::gltf
