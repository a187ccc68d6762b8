#pragma once

// The archive classes of the cache file. This header carries the Boost.Serialization archive
// headers, so only the two archive sources (material/MaterialArchive.cpp and
// asset/AssetArchive.cpp) and their tests include it; everything else uses the plain
// interfaces of asset/AssetArchive.h.
//
// Writing uses Boost's binary_oarchive unchanged. Reading uses CacheInputArchive: the same
// binary format, read through a counting stream buffer so that every count read from the
// file (strings, container sizes, number lists, pixel and byte blocks) is checked against
// the bytes that are left before anything is allocated. A cache file is outside input: a
// count that cannot fit in the rest of the file throws, it is never allocated.

#include "core/Limits.h"
#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/access.hpp>
#include <boost/serialization/array_optimization.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/tracking.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace qvnmat {

// Thrown when the archive names a count or value that the rest of the file cannot hold or
// that no writer produces. The cache reader turns it into its corrupted-file result.
class ArchiveFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stream buffer that reads from another one and counts what it hands out. It never hands
// out more than its limit: the bytes that were left in a seekable source when reading
// began, or a fixed budget for a source that cannot tell its size.
class CountingInputBuffer : public std::streambuf {
public:
    // The most a source without a known size may deliver.
    static constexpr std::uint64_t kUnknownSizeBudget = std::uint64_t(1) << 30;

    explicit CountingInputBuffer(std::streambuf& source);

    std::uint64_t bytesLeft() const { return limit_ - consumed_; }

protected:
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsgetn(char_type* s, std::streamsize n) override;

private:
    std::streambuf& source_;
    std::uint64_t limit_ = 0;
    std::uint64_t consumed_ = 0;
};

namespace detail {
// Holds the counting buffer so that it exists before the archive base is built on it.
struct CountingInputHolder {
    explicit CountingInputHolder(std::istream& in) : buffer(*in.rdbuf()) {}
    CountingInputBuffer buffer;
};
} // namespace detail

// Boost's binary input archive with bounds on every count it reads.
class CacheInputArchive : private detail::CountingInputHolder,
                          public boost::archive::binary_iarchive_impl<CacheInputArchive, std::istream::char_type,
                                                                      std::istream::traits_type> {
    using Base =
        boost::archive::binary_iarchive_impl<CacheInputArchive, std::istream::char_type, std::istream::traits_type>;
    using Primitive =
        boost::archive::basic_binary_iprimitive<CacheInputArchive, std::istream::char_type, std::istream::traits_type>;

    friend class boost::archive::detail::interface_iarchive<CacheInputArchive>;
    friend class boost::archive::basic_binary_iarchive<CacheInputArchive>;
    friend class boost::archive::basic_binary_iprimitive<CacheInputArchive, std::istream::char_type,
                                                         std::istream::traits_type>;
    friend class boost::archive::load_access;

public:
    // The header this system writes: signature length and text, library version, the five
    // native-format bytes and the byte-order word.
    static constexpr std::uint64_t kHeaderSize = 40;

    // Reads and checks the archive header (signature, library version, native sizes).
    explicit CacheInputArchive(std::istream& in, unsigned int flags = 0);

    std::uint64_t bytesLeft() const { return buffer.bytesLeft(); }
    // Throws ArchiveFormatError unless count elements of elementSize bytes each fit in the
    // rest of the stream (overflow-safe).
    void requireBytes(std::uint64_t count, std::uint64_t elementSize) const;

    // Records that hold records of their own kind (node trees) recurse while they load; the
    // depth is bounded so that a crafted file cannot exhaust the stack. The root node is one
    // record, so a tree of the depth the readers keep to (qvn::limits::kMaxWrappedNodeDepth,
    // the USD reader's) loads; the writer refuses deeper trees.
    static constexpr int kMaxNesting = static_cast<int>(qvn::limits::kMaxWrappedNodeDepth) + 1;
    class NestingScope {
    public:
        explicit NestingScope(CacheInputArchive& ar);
        ~NestingScope() { --ar_.nesting_; }
        NestingScope(const NestingScope&) = delete;
        NestingScope& operator=(const NestingScope&) = delete;

    private:
        CacheInputArchive& ar_;
    };
    // Throws ArchiveFormatError beyond kMaxNesting open scopes.
    NestingScope nestedRecord() { return NestingScope(*this); }

protected:
    // Primitives: every type as Boost reads it, except the ones a crafted file can abuse.
    template <class T>
    void load(T& t)
    {
        Primitive::load(t);
    }
    // Any byte other than 0 and 1 is refused (a bool must not hold another value).
    void load(bool& t);
    // The length is checked before the string is sized.
    void load(std::string& s);

    template <class T>
    void load_override(T& t)
    {
        if constexpr (registersClass<T>()) {
            noteClass(std::type_index(typeid(T)));
            expected_ = std::type_index(typeid(T));
        }
        Base::load_override(t);
    }
    // Every element of a stored container takes at least one byte of the file.
    void load_override(boost::serialization::collection_size_type& t);
    // Only -1 (no object), the ids given out so far and the next one are meaningful.
    void load_override(boost::archive::class_id_type& t);
    void load_override(boost::archive::class_id_reference_type& t);
    // A reference to an object loaded before must name an object of the class being loaded.
    void load_override(boost::archive::object_id_type& t);

    // A pointer in the file: the object Boost creates for it, if any, is the next one
    // constructed, and it stays ours until a shared pointer owns it.
    template <class T>
    void load_override(T*& t)
    {
        pointeeExpected_ = true;
        Base::load_override(t);
        pointeeExpected_ = false;
    }
    // Boost hands a loaded object to the shared pointer only once its body is complete; the
    // object created for this pointer (the last one held, since the pointers inside it were
    // handed over before) is released once the shared pointer owns it.
    template <class T>
    void load_override(std::shared_ptr<T>& t)
    {
        const std::size_t held = constructed_.size();
        load_override<std::shared_ptr<T>>(t);
        if (constructed_.size() > held)
            constructed_.pop_back();
    }

public:
    // Frees the objects created for pointers that no shared pointer owns yet: what a load
    // that failed part way leaves behind.
    ~CacheInputArchive();

    // Called for every object Boost constructs while loading (see load_construct_data
    // below); the object of a pointer is held until a shared pointer takes it.
    template <class T>
    void noteConstructed(T* object)
    {
        if (!pointeeExpected_)
            return;
        pointeeExpected_ = false;
        constructed_.push_back({object, [](void* p) { delete static_cast<T*>(p); }});
    }

    // The material kinds are registered through here so that they count as known classes.
    template <class T>
    const boost::archive::detail::basic_pointer_iserializer* register_type(T* = nullptr)
    {
        noteClass(std::type_index(typeid(T)));
        return Base::template register_type<T>();
    }

private:
    // Whether Boost assigns T a class id when it loads a value of T: the classes it loads
    // through its standard path (class information, or tracking); primitives, enums, arrays,
    // pointers and wrappers (serializable, never tracked) take none.
    template <class T>
    static constexpr bool registersClass()
    {
        if constexpr (!std::is_class_v<T>)
            return false;
        else
            return boost::serialization::implementation_level<T>::value >= boost::serialization::object_class_info ||
                   (boost::serialization::implementation_level<T>::value == boost::serialization::object_serializable &&
                    boost::serialization::tracking_level<T>::value != boost::serialization::track_never);
    }

    // Enters a class the first time it occurs; the class of an object whose class id was
    // new when its id was read is the next new class.
    void noteClass(std::type_index type);

    int nesting_ = 0;
    // Objects created for pointers whose shared pointer does not own them yet, outermost
    // first; each with the deleter of its most-derived class. No stored class holds a
    // pointer to its own class, so with the class check of the object ids no reference in
    // the file can name one of these unfinished objects.
    struct ConstructedObject {
        void* object;
        void (*destroy)(void*);
    };
    std::vector<ConstructedObject> constructed_;
    bool pointeeExpected_ = false;
    // Boost numbers classes in the order they first occur, so a class id in the file is
    // either one already given out or exactly the next one; a larger id would index past
    // Boost's class table. The same order maps the ids of the file to our classes.
    std::vector<std::type_index> classes_;
    // Boost hands out the address of an earlier object for a reference and trusts that it
    // has the class the file names; the class of every object is kept to check that.
    std::vector<std::optional<std::type_index>> objectClasses_;
    // Whether each object was created for a pointer; only those may be pointed to again.
    std::vector<bool> objectIsPointee_;
    // The class of the object whose id is read next, when known.
    std::optional<std::type_index> expected_;
    // A pointer of a class new to the file is being read; its class follows.
    bool newPointerClass_ = false;
    std::optional<std::size_t> objectOfNewClass_;
};

// Image file paths are stored relative to this folder, the cache file's own folder: the
// reader resolves them against that folder, so the cache finds its textures from any working
// folder. Without a call, paths are stored as they are.
void storeImagePathsRelativeTo(boost::archive::binary_oarchive& ar, const std::string& folder);

// Boost builds every object it loads through here (found by argument-dependent lookup, and
// more specialised than Boost's own default); the archive keeps hold of the objects created
// for pointers, so that a load that fails part way frees them.
template <class T>
void load_construct_data(CacheInputArchive& ar, T* t, const unsigned int)
{
    boost::serialization::access::construct(t);
    ar.noteConstructed(t);
}

} // namespace qvnmat

BOOST_SERIALIZATION_REGISTER_ARCHIVE(qvnmat::CacheInputArchive)
BOOST_SERIALIZATION_USE_ARRAY_OPTIMIZATION(qvnmat::CacheInputArchive)
