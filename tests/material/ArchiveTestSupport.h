#pragma once

// Writes values into an in-memory cache archive and reads them back through the bounded
// input archive, with the four material kinds registered as the cache file does.

#include "material/CacheArchiveTypes.h"
#include "material/MaterialArchive.h"

#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/vector.hpp>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qvnmat::testing {

// The archive header every cache file written here starts with (40 bytes).
inline std::string expectedArchiveHeader()
{
    std::string header("\x16\0\0\0\0\0\0\0", 8);
    header += "serialization::archive";
    header += std::string("\x12\0", 2);
    header += std::string("\x04\x08\x04\x08", 4);
    header += std::string("\x01\0\0\0", 4);
    return header;
}
inline constexpr std::size_t kArchiveHeaderSize = 40;

template <class T>
std::string saveArchive(const T& value)
{
    std::ostringstream out(std::ios::binary);
    {
        boost::archive::binary_oarchive ar(out);
        registerMaterialKinds(ar);
        ar << value;
    }
    return out.str();
}

template <class T>
void loadArchive(const std::string& bytes, T& value)
{
    std::istringstream in(bytes, std::ios::binary);
    CacheInputArchive ar(in);
    registerMaterialKinds(ar);
    ar >> value;
}

template <class T>
T roundTrip(const T& value)
{
    T back{};
    loadArchive(saveArchive(value), back);
    return back;
}

// Little-endian bytes of an integer, for layout checks and for patching archives.
template <class T>
std::string bytesOf(T value)
{
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Replaces the sizeof(T) bytes at offset with value.
template <class T>
std::string patched(std::string bytes, std::size_t offset, T value)
{
    // Written in place rather than with std::string::replace, on which gcc 12 at -O3 warns
    // (falsely) of overlapping copies. Past the end the bytes grow, as replace would make them.
    if (offset > bytes.size())
        throw std::out_of_range("patched: offset past the end");
    if (bytes.size() - offset < sizeof(T))
        bytes.resize(offset + sizeof(T));
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
    return bytes;
}

// A stored string: its 64-bit length, then the characters.
inline std::string storedString(const std::string& text) { return bytesOf<std::uint64_t>(text.size()) + text; }

} // namespace qvnmat::testing
