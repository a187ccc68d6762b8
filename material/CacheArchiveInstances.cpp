// The template members of the bounded input archive, a Boost archive class of our own, are
// instantiated here, once, as Boost's own library does for binary_iarchive. The Boost
// implementation files included below define those members for every archive class, so they
// stay in this unit, which names no other archive: a unit that also builds serializers of
// Boost's own archives (binary_oarchive) would register them in a private copy of that
// archive's serializer map, where the library's lookup never finds them ("unregistered class"
// when a material is saved through its base pointer). The unit is compiled on its own (ALONE in
// material/CMakeLists.txt) for the same reason.

#include "material/CacheArchiveTypes.h"

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>

namespace boost::archive {
template class detail::archive_serializer_map<qvnmat::CacheInputArchive>;
template class basic_binary_iprimitive<qvnmat::CacheInputArchive, std::istream::char_type, std::istream::traits_type>;
template class basic_binary_iarchive<qvnmat::CacheInputArchive>;
template class binary_iarchive_impl<qvnmat::CacheInputArchive, std::istream::char_type, std::istream::traits_type>;
} // namespace boost::archive
