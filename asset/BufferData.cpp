/*
 * Builds typed element buffers from raw bytes and reads them back as doubles. makeBufferData turns
 * the runtime component type into one of six C++ types, and makeTyped checks the size before it
 * copies; from there callers can work through the BufferData interface without knowing T. The
 * larger template members are defined here, so other code links against the explicit
 * instantiations below. A new component type needs a BufferTraits entry, an instantiation with its
 * extern declaration and a case in makeBufferData.
 */
#include "asset/BufferData.h"

#include <algorithm>
#include <cstring>

namespace qvnx {

int getNumComponents(int type)
{
    switch (type) {
    case VEC2: return 2;
    case VEC3: return 3;
    case VEC4: return 4;
    case MAT2: return 4;
    case MAT3: return 9;
    case MAT4: return 16;
    default: return 1;
    }
}

const char* accessorTypeNameOf(int type)
{
    switch (type) {
    case VEC2: return "VEC2";
    case VEC3: return "VEC3";
    case VEC4: return "VEC4";
    case MAT2: return "MAT2";
    case MAT3: return "MAT3";
    case MAT4: return "MAT4";
    default: return "SCALAR";
    }
}

template <class T>
std::size_t BufferDataT<T>::elementCount() const
{
    return components > 0 ? values.size() / static_cast<std::size_t>(components) : 0;
}

template <class T>
std::size_t BufferDataT<T>::alignedByteSize(std::size_t alignment) const
{
    const std::size_t bytes = byteSize();
    // 10 bytes at alignment 4 leave a rest of 2 and give 12. The alignment divides here, so it
    // must not be 0.
    const std::size_t rest = bytes % alignment;
    return rest == 0 ? bytes : bytes + alignment - rest;
}

template <class T>
void BufferDataT<T>::getElement(std::size_t index, double* out) const
{
    const T* element = values.data() + index * static_cast<std::size_t>(components);
    for (int c = 0; c < components; ++c) {
        double value = static_cast<double>(element[c]);
        if (normalized) {
            // A normalized int8 of -128 gives about -1.008, hence the clamp: -127 and -128 both
            // read as -1.
            value /= BufferTraits<T>::kDivisor;
            if constexpr (BufferTraits<T>::kClampAtMinusOne)
                value = std::max(value, -1.0);
        }
        out[c] = value;
    }
}

template <class T>
void BufferDataT<T>::getMinMax(double* min, double* max) const
{
    const std::size_t count = elementCount();
    if (count == 0)
        return;
    const auto n = static_cast<std::size_t>(components);
    // The first element seeds both bounds, so the caller's arrays need no initial values and the
    // loop below starts at 1. Going by count rather than values.size() leaves out a partial
    // element at the end.
    for (std::size_t c = 0; c < n; ++c)
        min[c] = max[c] = static_cast<double>(values[c]);
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t c = 0; c < n; ++c) {
            const double value = static_cast<double>(values[i * n + c]);
            min[c] = std::min(min[c], value);
            max[c] = std::max(max[c], value);
        }
    }
}

template class BufferDataT<std::int8_t>;
template class BufferDataT<std::uint8_t>;
template class BufferDataT<std::int16_t>;
template class BufferDataT<std::uint16_t>;
template class BufferDataT<std::uint32_t>;
template class BufferDataT<float>;

namespace {

template <class T>
std::shared_ptr<BufferData> makeTyped(int type, bool normalized, std::size_t count, std::span<const std::byte> source)
{
    auto buffer = std::make_shared<BufferDataT<T>>(type, normalized);
    if (count == 0)
        return buffer;
    // The element count comes from a file: it must fit in the bytes given, and the product
    // must not overflow.
    const auto components = static_cast<std::size_t>(buffer->components);
    // Dividing the size cannot overflow as multiplying the count could: 100 bytes of float VEC3
    // give 100 / 4 / 3 = 8, so a count of 9 is refused.
    if (count > source.size() / sizeof(T) / components)
        return nullptr;
    const std::size_t valueCount = count * components;
    buffer->values.resize(valueCount);
    // A byte copy, so source need not be aligned for T.
    std::memcpy(buffer->values.data(), source.data(), valueCount * sizeof(T));
    return buffer;
}

} // namespace

std::shared_ptr<BufferData> makeBufferData(int type, int componentType, bool normalized, std::size_t count,
                                           std::span<const std::byte> source)
{
    switch (componentType) {
    case BufferTraits<std::int8_t>::kComponentType: return makeTyped<std::int8_t>(type, normalized, count, source);
    case BufferTraits<std::uint8_t>::kComponentType: return makeTyped<std::uint8_t>(type, normalized, count, source);
    case BufferTraits<std::int16_t>::kComponentType: return makeTyped<std::int16_t>(type, normalized, count, source);
    case BufferTraits<std::uint16_t>::kComponentType: return makeTyped<std::uint16_t>(type, normalized, count, source);
    case BufferTraits<std::uint32_t>::kComponentType: return makeTyped<std::uint32_t>(type, normalized, count, source);
    case BufferTraits<float>::kComponentType: return makeTyped<float>(type, normalized, count, source);
    default: return nullptr;
    }
}

} // namespace qvnx
