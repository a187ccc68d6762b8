#pragma once

#include "core/HandleVectors.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tinygltf {
class Model;
}

namespace qvnx {
class BufferData;
}

// Reading glTF accessors into the asset's containers. Every accessor is resolved in one place
// before a byte is read: the accessor must exist, its buffer view and buffer must exist, the
// view must lie inside the buffer's data, and the elements (by the stride rule below) inside
// the view; the result must fit the memory budget. An accessor without a buffer view reads as
// zeros, and sparse values are then substituted (bounds-checked as well).
//
// Stride rule: with the view's byteStride s and the component size z, the data is tightly
// packed when s < z or s / z equals the component count n; otherwise each element starts
// z * floor(s / z) bytes after the previous one.
//
// The readers append to their target (earlier primitives' data stays). On a failure they
// write one line to the error stream, leave the target as it was and return false; the
// mesh messages begin "Cannot load glTF model: ".

namespace qvnx::gltf {

// The distance in bytes from one element to the next by the stride rule, for a view's
// byteStride, the component size and the component count n.
std::uint64_t readerElementStride(std::uint64_t byteStride, std::uint64_t componentBytes, std::uint64_t n);

// Whether count elements of n components of componentBytes each, the first byteOffset bytes
// into a buffer view of viewLength bytes with the given byteStride, lie inside the view (by
// the stride rule; arithmetic that would overflow counts as outside).
bool accessorFitsView(std::uint64_t byteOffset, std::uint64_t count, std::uint64_t byteStride,
                      std::uint64_t componentBytes, std::uint64_t n, std::uint64_t viewLength);

// Appends count * n doubles. Integer components with the "normalized" flag map to [0, 1]
// (unsigned: c / (2^bits - 1)) or [-1, 1] (signed: max(c / (2^(bits-1) - 1), -1)); float and
// double components are taken as they are, the flag (which glTF forbids for them) ignored.
// An unknown component type appends zeros.
bool readAccessorToDoubles(const tinygltf::Model& model, int accessor, int n, qvn::DoubleVector& target);

// Appends count * n unsigned values; signed types are sign-extended (int8 -1 gives
// 4294967295); float, double and unknown types append zeros. The flag is not used.
bool readAccessorToUInts(const tinygltf::Model& model, int accessor, int n, qvn::UIntVector& target);

// Appends the indices of a primitive, each plus base (unsigned 32-bit arithmetic): component
// type 5121 read as uint8, 5125 as uint32, every other type as uint16.
bool readIndexAccessor(const tinygltf::Model& model, int accessor, std::uint32_t base, qvn::UIntVector& target);

// Appends source entries first .. first + count - 1 (the caller keeps them in range).
void appendIndexRange(qvn::UIntVector& target, const qvn::UIntVector& source, std::size_t first, std::size_t count);

// A vertex attribute of vertexCount vertices with n components: accessor < 0 appends
// vertexCount copies of defaults (n values); otherwise the accessor's element type must have
// n components (MAT2 counts as 4), else "Cannot load glTF model: found attribute with invalid
// dimension.", and it must hold vertexCount elements.
bool loadAttribute(const tinygltf::Model& model, int accessor, qvn::DoubleVector& target, int n,
                   std::uint64_t vertexCount, const double* defaults);

// Colours as RGBA, 4 doubles per vertex: absent gives (1, 1, 1, 1), VEC3 gets alpha 1, VEC4
// and MAT2 are read as they are; other types give the dimension message.
bool loadColorAttribute(const tinygltf::Model& model, int accessor, qvn::DoubleVector& target,
                        std::uint64_t vertexCount);

// Tangents (x, y, z) and bitangents w * (N x T) from a four-component accessor, the normals of
// the same vertices being the last ones appended to normals; only float and double
// components are read, other types give zero tangents.
bool loadTangentAttribute(const tinygltf::Model& model, int accessor, int n, const qvn::DoubleVector& normals,
                          qvn::DoubleVector& tangents, qvn::DoubleVector& bitangents);

// Animation and skin data: a new buffer of the accessor's raw elements (tightly packed), or
// null with "Cannot load animation: Invalid Accessor." / "Invalid BufferView." / "Invalid
// Buffer." / "accessor data lies outside its buffer."; null without a message for component
// types outside int8, uint8, int16, uint16, uint32 and float.
std::shared_ptr<BufferData> loadBufferData(const tinygltf::Model& model, int accessor);

// The bytes the readers above will allocate for one import of the document: every attribute,
// morph target and index accessor of each mesh a node refers to (doubles for attributes, 32-bit
// values for indices and joints, tangents giving tangents and bitangents), and the raw
// elements of the skin and animation accessors. The sum saturates at UINT64_MAX.
std::uint64_t accessorCopyBytes(const tinygltf::Model& model);

} // namespace qvnx::gltf
