/*
 * Turns a glTF document with meshopt-compressed buffer views into one a plain parser can read.
 * decodeMeshoptCompression walks the views, fetches compressed bytes through MeshoptSources,
 * checks and decodes them with decodeMeshoptStream, and gathers the results in one byte vector.
 * After the last view has decoded, that vector becomes a new base64 buffer and the views are
 * pointed at it. Fallback buffers are handled after that, because whether one is still needed
 * depends on where the rewritten views point. The extension's name leaves the document's lists
 * last, on success.
 */
#include "formats/gltf/GltfMeshopt.h"

#include "core/Limits.h"
#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfJson.h"
#include "formats/gltf/GltfStructureCheck.h"
#include "formats/gltf/GltfUriRewrite.h"

#include <meshoptimizer.h>
#include <rapidjson/document.h>

#include <cstring>
#include <map>
#include <optional>

// The parser's own base64 coder, compiled with it in TinyGltfImplementation.cpp.
namespace tinygltf {
std::string base64_encode(unsigned char const* bytes, unsigned int length);
} // namespace tinygltf

namespace qvnx::gltf {

namespace {

// The decoded data of one document may take at most this much memory; it travels to the
// parser as base64 text, whose coder takes 32-bit lengths.
constexpr std::uint64_t kMaxDecodedBytes = qvn::limits::kMaxInputFileBytes;

// Gives null both when the member is absent and when it is not an object, so callers need one
// test. The IsObject check comes first because RapidJSON's FindMember may only be called on an
// object.
rapidjson::Value* extensionsObjectOf(rapidjson::Value& object)
{
    if (!object.IsObject())
        return nullptr;
    const auto member = object.FindMember("extensions");
    return member != object.MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

// The result points into the document, so it is valid only until the extension or its parent
// object is removed or moved. A view or buffer for which this gives null is treated as
// uncompressed.
rapidjson::Value* meshoptExtensionOf(rapidjson::Value& object)
{
    rapidjson::Value* extensions = extensionsObjectOf(object);
    if (!extensions)
        return nullptr;
    const auto member = extensions->FindMember(kMeshoptCompression);
    return member != extensions->MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

// Other extensions on the same object stay. The "extensions" member itself goes only when this was
// its last entry, so no empty object is left behind.
void removeMeshoptExtension(rapidjson::Value& object)
{
    rapidjson::Value* extensions = extensionsObjectOf(object);
    if (!extensions)
        return;
    extensions->RemoveMember(kMeshoptCompression);
    if (extensions->ObjectEmpty())
        object.RemoveMember("extensions");
}

// The extension's name taken out of "extensionsUsed" and "extensionsRequired".
void unlistMeshopt(rapidjson::Document& document)
{
    for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
        const auto member = document.FindMember(list);
        if (member == document.MemberEnd() || !member->value.IsArray())
            continue;
        rapidjson::Value& names = member->value;
        // Erase returns the position after the removed element, so the loop advances by itself
        // only when nothing was erased. Advancing in both cases would skip the name that follows a
        // removed one.
        for (auto name = names.Begin(); name != names.End();) {
            if (name->IsString() && std::strcmp(name->GetString(), kMeshoptCompression) == 0)
                name = names.Erase(name);
            else
                ++name;
        }
    }
}

// A missing member and one that parserUnsigned refuses both give nullopt. Callers that need the
// value report the two cases with one message.
std::optional<std::uint64_t> meshoptUnsigned(const rapidjson::Value& object, const char* name)
{
    const rapidjson::Value* value = findMember(object, name);
    std::uint64_t number = 0;
    if (!value || !parserUnsigned(*value, number))
        return std::nullopt;
    return number;
}

// The text is built with its stored length, so a NUL byte inside the JSON string does not shorten
// it.
std::optional<std::string> meshoptString(const rapidjson::Value& object, const char* name)
{
    const rapidjson::Value* value = findMember(object, name);
    if (!value || !value->IsString())
        return std::nullopt;
    return std::string(value->GetString(), value->GetStringLength());
}

// The compressed bytes of one buffer: the binary chunk, a data uri or a file.
class MeshoptSources {
public:
    // Keeps a pointer to the buffers array and a reference to access, so both must outlive this
    // object. A null buffers pointer is allowed and makes bytes() report that the buffer does not
    // exist.
    MeshoptSources(const rapidjson::Value* buffers, const BinaryChunk& bin, const GltfFileAccess& access)
        : buffers_(buffers), bin_(bin), access_(access)
    {
    }

    // The bytes of buffer index, or false with the reason.
    bool bytes(std::uint64_t index, const unsigned char*& data, std::size_t& size, std::string& error)
    {
        if (!buffers_ || !buffers_->IsArray() || index >= buffers_->Size()) {
            error = "it refers to buffer " + std::to_string(index) + ", which does not exist";
            return false;
        }
        const rapidjson::Value& buffer = (*buffers_)[static_cast<rapidjson::SizeType>(index)];
        const std::optional<std::string> uri = meshoptString(buffer, "uri");
        if (!uri) {
            // Only the first buffer of a GLB may take its bytes from the binary chunk.
            if (index != 0 || !bin_.data) {
                error = "buffer " + std::to_string(index) + " holds no data";
                return false;
            }
            data = bin_.data;
            size = bin_.size;
            return true;
        }
        // Many views can share one buffer, so a file or data uri is read once and kept under its
        // buffer index. The data pointer handed out stays valid while this object lives: adding to
        // a std::map does not move its existing entries.
        auto loaded = loaded_.find(index);
        if (loaded == loaded_.end()) {
            std::vector<unsigned char> content;
            std::string mediaType;
            // Only the file read can put a reason into error. A data uri that fails to decode
            // gives the message without a detail, provided the caller passed in an empty error.
            const bool read = isDataUri(*uri) ? decodeDataUri(*uri, content, mediaType)
                                              : access_.read(access_.parserPathOf(*uri), content, error);
            if (!read) {
                error = "buffer " + std::to_string(index) + " cannot be read" + (error.empty() ? "" : ": " + error);
                return false;
            }
            loaded = loaded_.emplace(index, std::move(content)).first;
        }
        data = loaded->second.data();
        size = loaded->second.size();
        return true;
    }

private:
    const rapidjson::Value* buffers_;
    BinaryChunk bin_;
    const GltfFileAccess& access_;
    std::map<std::uint64_t, std::vector<unsigned char>> loaded_;
};

// On false the stream may be partly filled, for example with count and stride set but the mode
// unknown, so it must not be used. Only the presence and spelling of the values are judged here;
// whether they fit together is left to meshoptShapeError.
bool readMeshoptStream(const rapidjson::Value& extension, MeshoptStream& stream, std::string& error)
{
    const std::optional<std::uint64_t> count = meshoptUnsigned(extension, "count");
    const std::optional<std::uint64_t> stride = meshoptUnsigned(extension, "byteStride");
    const std::optional<std::string> mode = meshoptString(extension, "mode");
    if (!count || !stride || !mode) {
        error = "its \"count\", \"byteStride\" or \"mode\" is missing or not valid";
        return false;
    }
    stream.count = *count;
    stream.byteStride = *stride;
    if (*mode == "ATTRIBUTES")
        stream.mode = MeshoptMode::Attributes;
    else if (*mode == "TRIANGLES")
        stream.mode = MeshoptMode::Triangles;
    else if (*mode == "INDICES")
        stream.mode = MeshoptMode::Indices;
    else {
        error = "its mode \"" + *mode + "\" is unknown";
        return false;
    }
    // The filter is optional and a missing one reads as "NONE", whereas count, stride and mode are
    // required above.
    const std::string filter = meshoptString(extension, "filter").value_or("NONE");
    if (filter == "NONE")
        stream.filter = MeshoptFilter::None;
    else if (filter == "OCTAHEDRAL")
        stream.filter = MeshoptFilter::Octahedral;
    else if (filter == "QUATERNION")
        stream.filter = MeshoptFilter::Quaternion;
    else if (filter == "EXPONENTIAL")
        stream.filter = MeshoptFilter::Exponential;
    else {
        error = "its filter \"" + filter + "\" is unknown";
        return false;
    }
    return true;
}

// The stride and count rules of each mode and filter; the decoder asserts them.
std::string meshoptShapeError(const MeshoptStream& stream)
{
    // Strides of 12 and 256 pass for attributes, while 10 and 260 are refused. Zero is named on
    // its own because 0 % 4 is 0 and would otherwise pass; decodeMeshoptStream later divides by
    // the stride.
    const std::uint64_t stride = stream.byteStride;
    if (stream.mode == MeshoptMode::Attributes) {
        if (stride == 0 || stride % 4 != 0 || stride > 256)
            return "an attribute stride of " + std::to_string(stride) + " bytes (a multiple of 4 up to 256 is needed)";
    } else {
        if (stride != 2 && stride != 4)
            return "an index stride of " + std::to_string(stride) + " bytes (2 or 4 is needed)";
        // The count is in indices, not triangles: 36 describes 12 triangles and passes, 35 is
        // refused. The Indices mode has no such rule, since its sequence need not form triangles.
        if (stream.mode == MeshoptMode::Triangles && stream.count % 3 != 0)
            return "a triangle index count of " + std::to_string(stream.count) + ", not a multiple of 3";
        if (stream.filter != MeshoptFilter::None)
            return "a filter on index data";
    }
    // Index streams with a filter have already been refused, so only attribute strides arrive
    // here. The exponential filter needs no rule of its own: it works on 4-byte values, and the
    // stride is already a multiple of 4.
    if (stream.filter == MeshoptFilter::Octahedral && stride != 4 && stride != 8)
        return "an octahedral filter on a stride of " + std::to_string(stride) + " bytes (4 or 8 is needed)";
    if (stream.filter == MeshoptFilter::Quaternion && stride != 8)
        return "a quaternion filter on a stride of " + std::to_string(stride) + " bytes (8 is needed)";
    return {};
}

} // namespace

std::string decodeMeshoptStream(const MeshoptStream& stream, const unsigned char* data, std::size_t size,
                                std::vector<unsigned char>& out)
{
    // This must stay the first step: it rules out a zero stride, which the division below could
    // not take, and the shapes on which the decoder would assert.
    if (std::string shape = meshoptShapeError(stream); !shape.empty())
        return "it has " + shape;
    // Dividing the budget avoids a product of count and stride that could wrap around 64 bits.
    // With a budget of 1000 bytes and a stride of 16, the limit is 62 elements: 62 take 992 bytes,
    // 63 would take 1008.
    if (stream.count > kMaxDecodedBytes / stream.byteStride)
        return "its " + std::to_string(stream.count) + " elements of " + std::to_string(stream.byteStride) +
               " bytes exceed the memory budget of " + std::to_string(kMaxDecodedBytes) + " bytes";
    const auto count = static_cast<std::size_t>(stream.count);
    const auto stride = static_cast<std::size_t>(stream.byteStride);
    out.assign(count * stride, 0);
    // A stream without elements succeeds with an empty out, and the decoder is not called,
    // whatever the compressed bytes hold.
    if (count == 0)
        return {};
    int result = 0;
    switch (stream.mode) {
    case MeshoptMode::Attributes: result = meshopt_decodeVertexBuffer(out.data(), count, stride, data, size); break;
    case MeshoptMode::Triangles: result = meshopt_decodeIndexBuffer(out.data(), count, stride, data, size); break;
    case MeshoptMode::Indices: result = meshopt_decodeIndexSequence(out.data(), count, stride, data, size); break;
    }
    // The decoders return 0 on success. This test has to come before the filters, which would
    // otherwise work on bytes that were only partly written. On failure out keeps its full size,
    // so callers must go by the returned text.
    if (result != 0)
        return "its compressed data is malformed (decoder result " + std::to_string(result) + ")";
    // Filters rewrite the decoded elements in place and keep count and stride, so the size of out
    // does not change.
    switch (stream.filter) {
    case MeshoptFilter::None: break;
    case MeshoptFilter::Octahedral: meshopt_decodeFilterOct(out.data(), count, stride); break;
    case MeshoptFilter::Quaternion: meshopt_decodeFilterQuat(out.data(), count, stride); break;
    case MeshoptFilter::Exponential: meshopt_decodeFilterExp(out.data(), count, stride); break;
    }
    return {};
}

// Looks at the two name lists first and then at the views, so a document that uses the extension
// without listing it is still found. A buffer that carries the extension does not count by itself.
bool usesMeshoptCompression(const rapidjson::Document& document)
{
    for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
        const rapidjson::Value* names = findMember(document, list);
        if (!names || !names->IsArray())
            continue;
        for (const auto& name : names->GetArray())
            if (name.IsString() && std::strcmp(name.GetString(), kMeshoptCompression) == 0)
                return true;
    }
    const rapidjson::Value* views = findMember(document, "bufferViews");
    if (!views || !views->IsArray())
        return false;
    for (const auto& view : views->GetArray()) {
        const rapidjson::Value* extensions = findMember(view, "extensions");
        if (extensions && findMember(*extensions, kMeshoptCompression))
            return true;
    }
    return false;
}

bool decodeMeshoptCompression(rapidjson::Document& document, const BinaryChunk& bin, const GltfFileAccess& access,
                              std::string& error)
{
    auto& allocator = document.GetAllocator();
    // These iterators and the buffers pointer are used to the end of the function. They stay valid
    // because no member is added to or removed from the root object; only the contents of its
    // members change.
    const auto viewsMember = document.FindMember("bufferViews");
    const auto buffersMember = document.FindMember("buffers");
    rapidjson::Value* buffers =
        buffersMember != document.MemberEnd() && buffersMember->value.IsArray() ? &buffersMember->value : nullptr;
    MeshoptSources sources(buffers, bin, access);
    std::vector<unsigned char> decoded;
    std::vector<rapidjson::SizeType> decodedViews;
    std::vector<std::uint64_t> decodedOffsets;

    if (viewsMember != document.MemberEnd() && viewsMember->value.IsArray()) {
        rapidjson::Value& views = viewsMember->value;
        for (rapidjson::SizeType i = 0; i < views.Size(); ++i) {
            rapidjson::Value* extension = meshoptExtensionOf(views[i]);
            if (!extension)
                continue;
            // Adds the extension's name and the view's index to a reason and returns false, so a
            // failing step can end the function with one statement. No failure in this loop has
            // changed the document yet.
            const auto fail = [&](const std::string& reason) {
                error = std::string(kMeshoptCompression) + ": buffer view " + std::to_string(i) + ": " + reason + ".";
                return false;
            };
            MeshoptStream stream;
            std::string reason;
            if (!readMeshoptStream(*extension, stream, reason))
                return fail(reason);
            // Buffer, offset and length are taken from the extension, not from the view. The
            // view's own members describe the uncompressed data and may name a fallback buffer.
            const std::optional<std::uint64_t> source = meshoptUnsigned(*extension, "buffer");
            const std::uint64_t offset = meshoptUnsigned(*extension, "byteOffset").value_or(0);
            const std::optional<std::uint64_t> length = meshoptUnsigned(*extension, "byteLength");
            if (!source || !length)
                return fail("its \"buffer\" or \"byteLength\" is missing or not valid");
            const unsigned char* data = nullptr;
            std::size_t size = 0;
            if (!sources.bytes(*source, data, size, reason))
                return fail(reason);
            // Testing the offset first keeps size - offset from wrapping below zero. With 100
            // bytes, offset 90 and length 20, the second test compares 20 with the 10 bytes left
            // and refuses the view.
            if (offset > size || *length > size - offset)
                return fail("its compressed bytes " + std::to_string(offset) + " to " +
                            std::to_string(offset + *length) + " lie outside buffer " + std::to_string(*source) +
                            " of " + std::to_string(size) + " bytes");
            std::vector<unsigned char> out;
            if (reason = decodeMeshoptStream(stream, data + offset, static_cast<std::size_t>(*length), out);
                !reason.empty())
                return fail(reason);
            // The view keeps its own byteLength after the rewrite, so it must fit in the decoded
            // bytes, or the view would reach into its neighbour's data. A shorter length is
            // accepted.
            const std::optional<std::uint64_t> viewLength = meshoptUnsigned(views[i], "byteLength");
            if (!viewLength || *viewLength > out.size())
                return fail("its byte length is missing or larger than the " + std::to_string(out.size()) +
                            " decoded bytes");
            // decodeMeshoptStream limits a single view; this test also counts the views decoded
            // before it.
            if (out.size() > kMaxDecodedBytes - decoded.size())
                return fail("the decoded data of the document exceeds the memory budget of " +
                            std::to_string(kMaxDecodedBytes) + " bytes");
            decodedViews.push_back(i);
            // The offset is taken before the bytes are appended, so it is where this view starts.
            // After a first view of 10 bytes, padding brings the total to 12, and the next view is
            // recorded at offset 12.
            decodedOffsets.push_back(decoded.size());
            decoded.insert(decoded.end(), out.begin(), out.end());
            // Every view starts on a 4-byte boundary, as accessors of 4-byte components need.
            decoded.resize((decoded.size() + 3) / 4 * 4, 0);
        }
    }

    if (!decodedViews.empty()) {
        if (!buffers) {
            error = std::string(kMeshoptCompression) + ": the document has no buffers.";
            return false;
        }
        // The size before the append is the index of the new buffer: with two buffers present, it
        // becomes number 2. Appending at the end leaves the existing indices unchanged.
        const rapidjson::SizeType newBuffer = buffers->Size();
        rapidjson::Value buffer(rapidjson::kObjectType);
        const std::string uri = "data:application/octet-stream;base64," +
                                tinygltf::base64_encode(decoded.data(), static_cast<unsigned int>(decoded.size()));
        buffer.AddMember("byteLength", rapidjson::Value(static_cast<std::uint64_t>(decoded.size())), allocator);
        // The text is copied into the document's allocator, because uri is a local string that
        // ends with this block.
        buffer.AddMember("uri", rapidjson::Value(uri.c_str(), static_cast<rapidjson::SizeType>(uri.size()), allocator),
                         allocator);
        // PushBack may move the array's elements, so no reference to a single buffer may be held
        // across it. The buffers pointer refers to the array value itself and stays usable.
        buffers->PushBack(buffer, allocator);
        rapidjson::Value& views = viewsMember->value;
        for (std::size_t k = 0; k < decodedViews.size(); ++k) {
            rapidjson::Value& view = views[decodedViews[k]];
            removeMeshoptExtension(view);
            // RapidJSON's AddMember does not replace a member of the same name, so the old ones
            // are removed first to avoid duplicates. Removing an absent byteOffset does nothing.
            view.RemoveMember("buffer");
            view.RemoveMember("byteOffset");
            view.AddMember("buffer", rapidjson::Value(newBuffer), allocator);
            view.AddMember("byteOffset", rapidjson::Value(decodedOffsets[k]), allocator);
        }
    }

    // A fallback buffer that no view reads any more becomes one byte of nothing: it has no
    // data of its own (or data nobody needs), and the parser wants every buffer readable.
    if (buffers) {
        // Counted after the views were rewritten, so a decoded view marks the new buffer and no
        // longer its fallback. The size includes the buffer just appended.
        std::vector<bool> referenced(buffers->Size(), false);
        if (viewsMember != document.MemberEnd() && viewsMember->value.IsArray())
            for (const auto& view : viewsMember->value.GetArray()) {
                const std::optional<std::uint64_t> index = meshoptUnsigned(view, "buffer");
                if (index && *index < referenced.size())
                    referenced[static_cast<std::size_t>(*index)] = true;
            }
        for (rapidjson::SizeType i = 0; i < buffers->Size(); ++i) {
            rapidjson::Value& buffer = (*buffers)[i];
            const rapidjson::Value* extension = meshoptExtensionOf(buffer);
            const rapidjson::Value* fallback = extension ? findMember(*extension, "fallback") : nullptr;
            if (!fallback || !fallback->IsBool() || !fallback->GetBool())
                continue;
            // An uncompressed view may read a fallback buffer that has a uri. Such a buffer keeps
            // its data and only loses the extension below.
            if (referenced[i] && !findMember(buffer, "uri")) {
                error = std::string(kMeshoptCompression) + ": fallback buffer " + std::to_string(i) +
                        " holds no data, but an uncompressed buffer view reads it.";
                return false;
            }
            // The extension and fallback pointers lead into what is removed here, so they must not
            // be used after this line.
            removeMeshoptExtension(buffer);
            if (referenced[i])
                continue;
            // The entry is replaced rather than erased, because views name buffers by index and
            // erasing one would shift those after it.
            buffer.RemoveMember("uri");
            buffer.RemoveMember("byteLength");
            buffer.AddMember("byteLength", rapidjson::Value(1), allocator);
            buffer.AddMember("uri", rapidjson::Value("data:application/octet-stream;base64,AA=="), allocator);
        }
    }
    // Also reached when no view was compressed, so a document that merely lists the extension
    // leaves without it.
    unlistMeshopt(document);
    return true;
}

} // namespace qvnx::gltf
