#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qvnx {

// Accessor type codes of a typed element buffer; any other code reads as SCALAR.
enum AccessorType : std::int32_t {
    SCALAR = 0,
    VEC2 = 1,
    VEC3 = 2,
    VEC4 = 3,
    MAT2 = 4,
    MAT3 = 5,
    MAT4 = 6,
};

// Components per element of an accessor type code: 1, 2, 3, 4, 4, 9, 16; 1 for any
// other code.
int getNumComponents(int type);
// "SCALAR" … "MAT4"; "SCALAR" for any other code.
const char* accessorTypeNameOf(int type);

// The payload of one accessor: a flat run of elements of one numeric component type.
// Skins keep their inverse bind matrices in one, animation samplers their key times and
// key values. Always held by shared pointer and shared between asset copies, so code that
// needs other contents makes a new buffer instead of editing one.
class BufferData {
public:
    virtual ~BufferData() = default;

    virtual bool isNormalized() const = 0;
    // Number of values divided by the components per element; a partial element at the end
    // is not counted.
    virtual std::size_t elementCount() const = 0;
    virtual int componentCount() const = 0;
    // Number of values times the size of one component.
    virtual std::size_t byteSize() const = 0;
    // byteSize() raised to the next multiple of alignment (alignment > 0).
    virtual std::size_t alignedByteSize(std::size_t alignment) const = 0;
    // The first value; null for a buffer that never held values.
    virtual const void* data() const = 0;
    // The GL component type: 5120, 5121, 5122, 5123, 5125 or 5126.
    virtual int componentType() const = 0;
    virtual int accessorType() const = 0;
    virtual const char* accessorTypeName() const = 0;
    // Writes the components of element index into out as doubles, divided by the type's
    // divisor when normalized (signed types clamped at -1). The index is not checked:
    // callers stay below elementCount(); out holds componentCount() doubles.
    virtual void getElement(std::size_t index, double* out) const = 0;
    // Per-component raw minima and maxima over all elements (no normalization, as accessor
    // bounds require); nothing is written for a buffer without elements.
    virtual void getMinMax(double* min, double* max) const = 0;
};

// What distinguishes the six members of the buffer family.
template <class T>
struct BufferTraits;
template <>
struct BufferTraits<std::int8_t> {
    static constexpr int kComponentType = 5120;
    static constexpr double kDivisor = 127.0;
    static constexpr bool kClampAtMinusOne = true;
    static constexpr const char* kExportKey = "qvnx::BufferDataT<int8_t>";
};
template <>
struct BufferTraits<std::uint8_t> {
    static constexpr int kComponentType = 5121;
    static constexpr double kDivisor = 255.0;
    static constexpr bool kClampAtMinusOne = false;
    static constexpr const char* kExportKey = "qvnx::BufferDataT<uint8_t>";
};
template <>
struct BufferTraits<std::int16_t> {
    static constexpr int kComponentType = 5122;
    static constexpr double kDivisor = 32767.0;
    static constexpr bool kClampAtMinusOne = true;
    static constexpr const char* kExportKey = "qvnx::BufferDataT<int16_t>";
};
template <>
struct BufferTraits<std::uint16_t> {
    static constexpr int kComponentType = 5123;
    static constexpr double kDivisor = 65535.0;
    static constexpr bool kClampAtMinusOne = false;
    static constexpr const char* kExportKey = "qvnx::BufferDataT<uint16_t>";
};
template <>
struct BufferTraits<std::uint32_t> {
    static constexpr int kComponentType = 5125;
    static constexpr double kDivisor = 4294967295.0;
    static constexpr bool kClampAtMinusOne = false;
    static constexpr const char* kExportKey = "qvnx::BufferDataT<uint32_t>";
};
template <>
struct BufferTraits<float> {
    static constexpr int kComponentType = 5126;
    static constexpr double kDivisor = 3.4028234663852886e38; // the largest float
    static constexpr bool kClampAtMinusOne = false;
    static constexpr const char* kExportKey = "qvnx::BufferDataT<float>";
};

// One member of the family per component type; T is one of int8_t, uint8_t, int16_t,
// uint16_t, uint32_t and float. Component c of element i is values[i * components + c].
template <class T>
class BufferDataT : public BufferData {
public:
    std::vector<T> values;
    std::int32_t type = SCALAR;
    bool normalized = false;
    // Always getNumComponents(type).
    std::int32_t components = 1;

    // The key under which the cache archive stores this member of the family.
    static constexpr const char* exportKey() { return BufferTraits<T>::kExportKey; }

    BufferDataT() = default;
    BufferDataT(std::int32_t accessorType, bool isNormalized)
        : type(accessorType), normalized(isNormalized), components(getNumComponents(accessorType))
    {
    }

    bool isNormalized() const override { return normalized; }
    std::size_t elementCount() const override;
    int componentCount() const override { return components; }
    std::size_t byteSize() const override { return values.size() * sizeof(T); }
    std::size_t alignedByteSize(std::size_t alignment) const override;
    const void* data() const override { return values.data(); }
    int componentType() const override { return BufferTraits<T>::kComponentType; }
    int accessorType() const override { return type; }
    const char* accessorTypeName() const override { return accessorTypeNameOf(type); }
    void getElement(std::size_t index, double* out) const override;
    void getMinMax(double* min, double* max) const override;
};

extern template class BufferDataT<std::int8_t>;
extern template class BufferDataT<std::uint8_t>;
extern template class BufferDataT<std::int16_t>;
extern template class BufferDataT<std::uint16_t>;
extern template class BufferDataT<std::uint32_t>;
extern template class BufferDataT<float>;

// A new buffer of the family member whose GL component type is componentType, with the
// accessor type and the normalized flag. count elements of getNumComponents(type) raw T
// values each are copied from source when count is above 0. Counts come from files, so the
// copy happens only when the elements fit in source; a source too short for them gives an
// empty pointer, as does a component type outside the family (5124 among them). A count of
// 0 gives an empty buffer.
std::shared_ptr<BufferData> makeBufferData(int type, int componentType, bool normalized, std::size_t count,
                                           std::span<const std::byte> source);

} // namespace qvnx
