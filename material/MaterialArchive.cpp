#include "material/MaterialArchive.h"

#include "core/Files.h"
#include "core/Log.h"
#include "material/CacheArchiveTypes.h"

// The bounded input archive's template members are instantiated in CacheArchiveInstances.cpp.
#include <boost/serialization/array_wrapper.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>

namespace qvnmat {

// ---- counting stream buffer ----

CountingInputBuffer::CountingInputBuffer(std::streambuf& source) : source_(source), limit_(kUnknownSizeBudget)
{
    const pos_type failed(off_type(-1));
    const pos_type here = source.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == failed)
        return;
    const pos_type end = source.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    const pos_type back = source.pubseekpos(here, std::ios_base::in);
    if (end == failed || back == failed || end < here)
        return;
    limit_ = static_cast<std::uint64_t>(off_type(end) - off_type(here));
}

CountingInputBuffer::int_type CountingInputBuffer::underflow()
{
    if (consumed_ >= limit_)
        return traits_type::eof();
    return source_.sgetc();
}

CountingInputBuffer::int_type CountingInputBuffer::uflow()
{
    if (consumed_ >= limit_)
        return traits_type::eof();
    const int_type c = source_.sbumpc();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        ++consumed_;
    return c;
}

std::streamsize CountingInputBuffer::xsgetn(char_type* s, std::streamsize n)
{
    if (n <= 0)
        return 0;
    const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), bytesLeft());
    if (wanted == 0)
        return 0;
    const std::streamsize got = source_.sgetn(s, static_cast<std::streamsize>(wanted));
    if (got > 0)
        consumed_ += static_cast<std::uint64_t>(got);
    return got;
}

// ---- bounded input archive ----

CacheInputArchive::CacheInputArchive(std::istream& in, unsigned int flags)
    : detail::CountingInputHolder(in), Base(buffer, flags)
{
    // Boost takes the byte after the signature as the library version without looking for
    // the end of the stream; a file that ends before its header does must not get there.
    if (bytesLeft() < kHeaderSize)
        throw ArchiveFormatError("The cache archive is shorter than its header.");
    init(flags);
}

CacheInputArchive::~CacheInputArchive()
{
    // Innermost first: an outer object never points to an object it does not own yet.
    for (auto it = constructed_.rbegin(); it != constructed_.rend(); ++it)
        it->destroy(it->object);
}

void CacheInputArchive::requireBytes(std::uint64_t count, std::uint64_t elementSize) const
{
    if (elementSize != 0 && count > bytesLeft() / elementSize)
        throw ArchiveFormatError("The cache archive names more data than the file holds.");
}

CacheInputArchive::NestingScope::NestingScope(CacheInputArchive& ar) : ar_(ar)
{
    if (ar_.nesting_ >= kMaxNesting)
        throw ArchiveFormatError("The cache archive nests its records too deeply.");
    ++ar_.nesting_;
}

void CacheInputArchive::load(bool& t)
{
    unsigned char byte = 0;
    this->load_binary(&byte, 1);
    if (byte > 1)
        throw ArchiveFormatError("The cache archive holds an invalid truth value.");
    t = byte != 0;
}

void CacheInputArchive::load(std::string& s)
{
    std::size_t length = 0;
    Primitive::load(length);
    requireBytes(length, 1);
    s.resize(length);
    if (length > 0)
        this->load_binary(s.data(), length);
}

void CacheInputArchive::load_override(boost::serialization::collection_size_type& t)
{
    Base::load_override(t);
    requireBytes(static_cast<std::size_t>(t), 1);
}

void CacheInputArchive::load_override(boost::archive::class_id_type& t)
{
    Base::load_override(t);
    const int id = static_cast<int>(t);
    if (id < -1 || id > static_cast<int>(classes_.size()))
        throw ArchiveFormatError("The cache archive holds an invalid class id.");
    newPointerClass_ = id == static_cast<int>(classes_.size());
    if (id >= 0 && !newPointerClass_)
        expected_ = classes_[static_cast<std::size_t>(id)];
    else
        expected_.reset();
}

void CacheInputArchive::load_override(boost::archive::object_id_type& t)
{
    Base::load_override(t);
    const std::size_t id = static_cast<unsigned int>(t);
    if (id < objectClasses_.size()) {
        // An object of a class new to the file cannot have been loaded before.
        const auto& stored = objectClasses_[id];
        if (newPointerClass_ || !expected_ || !stored || *stored != *expected_)
            throw ArchiveFormatError("The cache archive refers to an object of another class.");
        // A shared pointer to an object that lives inside another one would free it twice.
        if (pointeeExpected_ && !objectIsPointee_[id])
            throw ArchiveFormatError("The cache archive points to an object that is not held through a pointer.");
    } else {
        if (newPointerClass_)
            objectOfNewClass_ = objectClasses_.size();
        objectClasses_.push_back(expected_);
        objectIsPointee_.push_back(pointeeExpected_);
    }
    newPointerClass_ = false;
}

void CacheInputArchive::noteClass(std::type_index type)
{
    if (std::find(classes_.begin(), classes_.end(), type) != classes_.end())
        return;
    classes_.push_back(type);
    if (objectOfNewClass_) {
        objectClasses_[*objectOfNewClass_] = type;
        objectOfNewClass_.reset();
    }
}

void CacheInputArchive::load_override(boost::archive::class_id_reference_type& t)
{
    load_override(static_cast<boost::archive::class_id_type&>(t));
}

namespace {

// A two-vector stored as a class value of its own (x, y), the shape the texture transform's
// offset and scale take in the archive.
struct ArchivedVector2 {
    double x = 0.0;
    double y = 0.0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int)
    {
        ar& x;
        ar& y;
    }
};

template <class Archive>
void archiveVector2(Archive& ar, std::array<double, 2>& v)
{
    ArchivedVector2 stored{v[0], v[1]};
    ar& stored;
    if constexpr (Archive::is_loading::value)
        v = {stored.x, stored.y};
}

// The folder image paths are stored relative to, kept in the writing archive.
struct StoredPathFolder {
    std::optional<std::filesystem::path> folder;
};
char storedPathFolderKey = 0;

StoredPathFolder& storedPathFolder(boost::archive::binary_oarchive& ar)
{
    return ar.find_helper<StoredPathFolder>(&storedPathFolderKey);
}

// Whether a file path lies outside the folder (or cannot be put relative to it); the
// relative path in `relative` otherwise.
bool liesOutside(const std::string& path, const std::filesystem::path& folder, std::filesystem::path& relative)
{
    std::error_code failure;
    relative = std::filesystem::relative(path, folder, failure);
    return failure || relative.empty() || *relative.begin() == "..";
}

// What the archive stores of one image: its pixels (the image's own when it is decoded) and
// its source.
struct StoredImage {
    const Image* record = nullptr;
    bool withPixels = false;
    TextureImage::ImageSource source;
    // A decoded copy of an image that was not decoded yet.
    std::optional<TextureImage> decodedCopy;
};

// The cache file's reader takes image files only from its own folder. A file there is stored
// by its path relative to that folder, where the reader looks for it from any working
// folder. A file elsewhere travels inside the cache: its bytes become the image's source
// (so an export can still copy the original file) and its pixels are stored decoded. A file
// that cannot be read then is told: the cache keeps the pixels it has, or no image.
void chooseStoredImage(boost::archive::binary_oarchive& ar, const TextureImage& image, StoredImage& stored)
{
    const Image& held = image.heldImage();
    const std::optional<std::size_t> byteCount = held.pixelByteCount();
    // Only pixels in memory can be stored; an image without them is stored unread, with its
    // source, and decodes again after loading. A decoded image of no pixels (0 x 0) has
    // nothing to miss and is stored decoded.
    stored.record = &held;
    stored.withPixels = image.getState() == TextureImage::Decoded && byteCount && (*byteCount == 0 || held.data);
    stored.source = image.getSource();
    const std::optional<std::filesystem::path>& folder = storedPathFolder(ar).folder;
    if (stored.source.kind != TextureImage::ImageSource::File || !folder || stored.source.path.empty())
        return;
    std::filesystem::path relative;
    if (!liesOutside(stored.source.path, *folder, relative)) {
        stored.source.path = relative.string();
        return;
    }

    const std::string path = stored.source.path;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    std::string error;
    const bool readable = readWholeFile(path, *bytes, error);
    if (readable && !stored.withPixels) {
        stored.decodedCopy.emplace(path, image.getDropOpaqueAlpha());
        if (stored.decodedCopy->ensureDecoded()) {
            stored.record = &stored.decodedCopy->heldImage();
            stored.withPixels = true;
            stored.source.channelMask = stored.decodedCopy->getSource().channelMask;
        }
    }
    if (readable && stored.withPixels) {
        stored.source.kind = TextureImage::ImageSource::Memory;
        stored.source.path.clear();
        stored.source.bytes = std::move(bytes);
        return;
    }
    stored.source.kind = TextureImage::ImageSource::None;
    stored.source.path.clear();
    stored.source.format.clear();
    if (stored.withPixels)
        warningStream(2) << "The texture file '" << path << "' cannot be read (" << (readable ? "undecodable" : error)
                         << "); the cache file holds its decoded pixels only." << std::endl;
    else
        warningStream(2) << "Skipping texture file '" << path << "' in the cache file: the file "
                         << (readable ? "cannot be decoded." : "cannot be read (" + error + ").") << std::endl;
}

void saveImage(boost::archive::binary_oarchive& ar, const TextureImage& image)
{
    StoredImage stored;
    chooseStoredImage(ar, image, stored);
    // The pixels may come from a decoded copy; the image's matrix and colour space are its own.
    const Image& record = *stored.record;
    const Image& held = image.heldImage();
    const bool withPixels = stored.withPixels;
    const std::optional<std::size_t> byteCount = record.pixelByteCount();
    const std::int32_t pixelType = record.pixelType;
    const std::int32_t rowOrder = record.rowOrder;
    const std::uint64_t width = withPixels ? record.width : 0;
    const std::uint64_t height = withPixels ? record.height : 0;
    ar << pixelType << rowOrder << width << height;
    const boost::serialization::collection_size_type uvCount(held.uvMatrix.size());
    ar << uvCount;
    ar << boost::serialization::make_array(held.uvMatrix.data(), held.uvMatrix.size());
    ar << held.colorSpace;
    const std::int32_t state = withPixels ? TextureImage::Decoded : TextureImage::NotRead;
    ar << state;
    const bool dropOpaqueAlpha = image.getDropOpaqueAlpha();
    ar << dropOpaqueAlpha;
    ar << stored.source;
    ar << image.getName();
    if (withPixels && byteCount && *byteCount > 0)
        ar.save_binary(record.data.get(), *byteCount);
}

void loadImage(CacheInputArchive& ar, TextureImage& image)
{
    Image record;
    std::int32_t pixelType = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    ar >> pixelType >> record.rowOrder >> width >> height;
    if (pixelType < R8 || pixelType > RGBA32F)
        throw ArchiveFormatError("The cache archive holds an invalid pixel type.");
    record.pixelType = static_cast<PixelType>(pixelType);

    boost::serialization::collection_size_type uvCount;
    ar >> uvCount;
    if (static_cast<std::size_t>(uvCount) > record.uvMatrix.size())
        throw ArchiveFormatError("The cache archive holds an image matrix of more than six values.");
    ar >> boost::serialization::make_array(record.uvMatrix.data(), static_cast<std::size_t>(uvCount));
    ar >> record.colorSpace;

    std::int32_t state = 0;
    bool dropOpaqueAlpha = false;
    TextureImage::ImageSource source;
    std::string name;
    ar >> state >> dropOpaqueAlpha >> source >> name;
    if (state < TextureImage::NotRead || state > TextureImage::Decoded)
        throw ArchiveFormatError("The cache archive holds an invalid image state.");

    // The pixel block: width x height x bytes per pixel, checked against the rest of the
    // file before it is allocated (from the C allocator, as the decoders allocate).
    record.width = width;
    record.height = height;
    const std::optional<std::size_t> byteCount = record.pixelByteCount();
    if (!byteCount)
        throw ArchiveFormatError("The cache archive holds an image too large to exist.");
    ar.requireBytes(*byteCount, 1);
    if (*byteCount > 0) {
        auto* pixels = static_cast<std::uint8_t*>(std::malloc(*byteCount));
        if (!pixels)
            throw std::bad_alloc();
        record.adoptPixels(pixels);
        ar.load_binary(pixels, *byteCount);
    }
    if (source.kind < TextureImage::ImageSource::None || source.kind > TextureImage::ImageSource::Memory)
        throw ArchiveFormatError("The cache archive holds an invalid image source.");

    // A decoded image comes back as written, with the source's channel mask as its own; any
    // other stored state is an unread image of its source (with the default channel mask).
    std::int32_t channelMask = 0;
    if (state == TextureImage::Decoded) {
        channelMask = source.channelMask;
    } else {
        record.freePixels();
        record.width = 0;
        record.height = 0;
    }
    TextureImage loaded(std::string(), dropOpaqueAlpha);
    loaded.setSource(std::move(source));
    loaded.setName(name);
    loaded.restoreStored(static_cast<TextureImage::State>(state), std::move(record), channelMask);
    image = std::move(loaded);
}

} // namespace

template <class Archive>
void registerMaterialKinds(Archive& ar)
{
    ar.template register_type<GLTFMaterial>();
    ar.template register_type<VRMMaterial>();
    ar.template register_type<AdobeStandardMaterial>();
    ar.template register_type<USDPreviewSurfaceMaterial>();
}

template void registerMaterialKinds(boost::archive::binary_oarchive&);
template void registerMaterialKinds(CacheInputArchive&);

void storeImagePathsRelativeTo(boost::archive::binary_oarchive& ar, const std::string& folder)
{
    storedPathFolder(ar).folder = std::filesystem::path(folder.empty() ? std::string(".") : folder);
}

} // namespace qvnmat

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, qvnmat::MaterialValue& value, const unsigned int)
{
    ar& make_array(value.components.data(), value.components.size());
}

template <class Archive>
void serialize(Archive&, qvnmat::IMaterial&, const unsigned int)
{
}

template <class Archive>
void serialize(Archive& ar, qvnmat::SlotMaterial& material, const unsigned int)
{
    ar& base_object<qvnmat::IMaterial>(material);
    ar& material.name;
    ar& material.textures;
    ar& material.namedTextures;
    ar& material.values;
    ar& material.packingMode;
    ar& material.alphaMode;
    ar& material.alphaCutoff;
    if constexpr (Archive::is_loading::value) {
        // A stored texture pointer is never empty in memory; an empty one in the file
        // stands for no texture.
        std::erase_if(material.textures, [](const auto& entry) { return !entry.second; });
        std::erase_if(material.namedTextures, [](const auto& entry) { return !entry.second; });
    }
}

template <class Archive>
void serialize(Archive& ar, qvnmat::GLTFMaterial& material, const unsigned int)
{
    ar& base_object<qvnmat::SlotMaterial>(material);
}

template <class Archive>
void serialize(Archive& ar, qvnmat::USDPreviewSurfaceMaterial& material, const unsigned int)
{
    ar& base_object<qvnmat::SlotMaterial>(material);
}

template <class Archive>
void serialize(Archive& ar, qvnmat::AdobeStandardMaterial& material, const unsigned int)
{
    ar& base_object<qvnmat::SlotMaterial>(material);
}

template <class Archive>
void serialize(Archive& ar, qvnmat::VRMMaterial& material, const unsigned int)
{
    ar& base_object<qvnmat::GLTFMaterial>(material);
    ar& material.vrmPropertyIndex;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::VRMMaterial::VRMMaterialProperty& property, const unsigned int)
{
    ar& property.present;
    ar& property.name;
    ar& property.renderQueue;
    ar& property.shader;
    ar& property.textureNames;
    ar& property.floatProperties;
    ar& property.vectorProperties;
    ar& property.textureProperties;
    ar& property.keywordMap;
    ar& property.tagMap;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::MaterialGroup& group, const unsigned int)
{
    // The group's name is not stored.
    ar& group.materials;
    ar& group.activeIndex;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::TextureTransform& transform, const unsigned int)
{
    qvnmat::archiveVector2(ar, transform.offset);
    ar& transform.rotation;
    qvnmat::archiveVector2(ar, transform.scale);
    ar& transform.texCoordOverride;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::TextureInstance& instance, const unsigned int)
{
    ar& instance.texture;
    ar& instance.transform;
    ar& instance.texCoord;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::TextureSampler& sampler, const unsigned int)
{
    ar& sampler.magFilter;
    ar& sampler.minFilter;
    ar& sampler.wrapS;
    ar& sampler.wrapT;
    ar& sampler.name;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::Texture& texture, const unsigned int)
{
    ar& texture.image;
    ar& texture.sampler;
    ar& texture.name;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::TextureImage::ImageSource& source, const unsigned int)
{
    ar& source.kind;
    ar& source.channelMask;
    ar& source.format;
    ar& source.path;
    ar& source.bytes;
}

template <class Archive>
void serialize(Archive& ar, qvnmat::TextureImage& image, const unsigned int)
{
    if constexpr (Archive::is_saving::value)
        qvnmat::saveImage(ar, image);
    else
        qvnmat::loadImage(ar, image);
}

// One instantiation per record and archive.
#define QVN_MATERIAL_ARCHIVE_BODY(Type)                                                                                \
    template void serialize(boost::archive::binary_oarchive&, Type&, const unsigned int);                              \
    template void serialize(qvnmat::CacheInputArchive&, Type&, const unsigned int);

QVN_MATERIAL_ARCHIVE_BODY(qvnmat::MaterialValue)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::IMaterial)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::SlotMaterial)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::GLTFMaterial)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::USDPreviewSurfaceMaterial)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::AdobeStandardMaterial)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::VRMMaterial)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::VRMMaterial::VRMMaterialProperty)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::MaterialGroup)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::TextureTransform)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::TextureInstance)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::TextureSampler)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::Texture)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::TextureImage::ImageSource)
QVN_MATERIAL_ARCHIVE_BODY(qvnmat::TextureImage)

#undef QVN_MATERIAL_ARCHIVE_BODY

} // namespace boost::serialization
