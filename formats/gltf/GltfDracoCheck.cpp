// The Draco streams of a document, decoded and checked before the parser decodes them: the
// parser's own Draco step trusts the stream (attribute ids, component counts, face and point
// counts) and the accessors it names. Every reading of the JSON here follows the parser's
// (its strings and member names end at a NUL byte, its values drop nulls), so that the check
// sees the primitives, ids and accessors the parser will use.

#include "formats/gltf/GltfStructureCheck.h"

#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfJson.h"
#include "formats/gltf/TinyGltf.h"

#include <draco/compression/decode.h>
#include <draco/core/decoder_buffer.h>
#include <rapidjson/document.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvnx::gltf {

namespace {

qvn::Result dracoFailure(const std::string& what) { return qvn::Result::failure("Cannot load GLTF: " + what); }

// The parser turns JSON into its own values dropping nulls and containers that hold nothing
// else, so such a member does not exist for it.
bool isParserNull(const rapidjson::Value& value)
{
    if (value.IsNull())
        return true;
    // An object or array without members falls through its loop and counts as null too. So {"a":
    // null, "b": [null, {}]} is null as a whole, while {"a": 0} is not, since zero, false and
    // empty strings are kept.
    if (value.IsObject()) {
        for (const auto& member : value.GetObject())
            if (!isParserNull(member.value))
                return false;
        return true;
    }
    if (value.IsArray()) {
        for (const auto& element : value.GetArray())
            if (!isParserNull(element))
                return false;
        return true;
    }
    return false;
}

// A member of an extension object as the parser keeps it: the first one of that name that
// is not dropped.
const rapidjson::Value* parserMember(const rapidjson::Value& object, const char* name)
{
    // The null test is part of the match, so a dropped member does not hide a later one of the
    // same name: with "bufferView" given as null and then as 3, the result is 3. The comparison by
    // strcmp ends at a NUL byte, as the parser's names do.
    for (const auto& member : object.GetObject())
        if (std::strcmp(member.name.GetString(), name) == 0 && !isParserNull(member.value))
            return &member.value;
    return nullptr;
}

// The parser keeps the last extension object of a name.
const rapidjson::Value* dracoExtensionOf(const rapidjson::Value& primitive)
{
    const rapidjson::Value* extensions = findMember(primitive, "extensions");
    if (!extensions || !extensions->IsObject())
        return nullptr;
    // The loop runs on after a match so that a later object replaces an earlier one. A later
    // member of that name that is no object leaves the earlier find in place.
    const rapidjson::Value* found = nullptr;
    for (const auto& member : extensions->GetObject())
        if (std::strcmp(member.name.GetString(), "KHR_draco_mesh_compression") == 0 && member.value.IsObject())
            found = &member.value;
    return found;
}

// The two accessor values that the stream is compared with. The component type stays 64 bits wide
// so that its range is tested before anything could narrow it.
struct AccessorFacts {
    std::uint64_t componentType = 0;
    int components = 0;
};

// Gives the number of components per element, or -1 for a value that is no string or no known
// type. MAT3 and MAT4 are recognised although no Draco attribute can match them, so they end in
// the component count message of checkAttributes and not as an unreadable accessor.
int componentsOfType(const rapidjson::Value& type)
{
    if (!type.IsString())
        return -1;
    const std::string name(type.GetString(), type.GetStringLength());
    if (name == "SCALAR")
        return 1;
    if (name == "VEC2")
        return 2;
    if (name == "VEC3")
        return 3;
    if (name == "VEC4" || name == "MAT2")
        return 4;
    if (name == "MAT3")
        return 9;
    if (name == "MAT4")
        return 16;
    return -1;
}

// What the parser reads of an accessor; none when it refuses the accessor (and the document).
std::optional<AccessorFacts> accessorFacts(const rapidjson::Value& accessors, std::size_t index)
{
    // The index is not checked here. Callers compare it with accessorCount() first, which also
    // proves that the accessors array exists.
    const rapidjson::Value& accessor = accessors[static_cast<rapidjson::SizeType>(index)];
    const rapidjson::Value* componentType = findMember(accessor, "componentType");
    const rapidjson::Value* type = findMember(accessor, "type");
    AccessorFacts facts;
    if (!componentType || !parserUnsigned(*componentType, facts.componentType) || !type)
        return std::nullopt;
    facts.components = componentsOfType(*type);
    // This range is only the outer limit. Callers narrow it further: checkIndices takes three
    // types, and checkAttributes refuses 5127 to 5129.
    if (facts.components < 0 || facts.componentType < 5120 || facts.componentType > 5130)
        return std::nullopt;
    return facts;
}

// The bytes of the buffers that Draco views live in, loaded the way the parser loads them,
// each once. None where the parser will refuse the buffer itself.
class BufferSource {
public:
    // The root and the file access are held by reference, so both must outlive this object.
    BufferSource(const rapidjson::Value& root, bool binary, const BinaryChunk& bin, const GltfFileAccess& files)
        : root_(root), binary_(binary), bin_(bin), files_(files)
    {
    }

    const std::vector<unsigned char>* bytes(std::size_t index)
    {
        // A failed load is stored as an empty optional, so an unreadable buffer is not tried
        // again. The returned pointer stays valid while other buffers are added, because inserting
        // into a std::map does not move its entries.
        auto found = cache_.find(index);
        if (found == cache_.end())
            found = cache_.emplace(index, load(index)).first;
        return found->second ? &*found->second : nullptr;
    }

private:
    std::optional<std::vector<unsigned char>> load(std::size_t index) const
    {
        const rapidjson::Value* buffers = findMember(root_, "buffers");
        if (!buffers || !buffers->IsArray() || index >= buffers->Size())
            return std::nullopt;
        const rapidjson::Value& buffer = (*buffers)[static_cast<rapidjson::SizeType>(index)];
        const rapidjson::Value* lengthValue = findMember(buffer, "byteLength");
        std::uint64_t length = 0;
        if (!lengthValue || !parserUnsigned(*lengthValue, length))
            return std::nullopt;
        const rapidjson::Value* uriValue = findMember(buffer, "uri");
        std::string uri;
        // Assigning from the plain pointer ends the text at the first NUL byte. A uri that is no
        // string leaves it empty, and the buffer is then taken from the binary chunk.
        if (uriValue && uriValue->IsString())
            uri.assign(uriValue->GetString());

        std::vector<unsigned char> data;
        if (uri.empty()) {
            // The chunk may be longer than the buffer, and only the declared bytes are taken: a
            // byteLength of 10 with a chunk of 12 bytes copies 10. Data URIs and files have to
            // match the length exactly instead.
            if (!binary_ || !bin_.data || length > bin_.size)
                return std::nullopt;
            data.assign(bin_.data, bin_.data + length);
        } else if (tinygltf::IsDataURI(uri)) {
            std::string mimeType;
            // The last argument makes the decoder insist on exactly the declared number of bytes.
            if (!tinygltf::DecodeDataURI(&data, mimeType, uri, static_cast<std::size_t>(length), true))
                return std::nullopt;
        } else {
            std::string ignored;
            // The error text is discarded because an unreadable buffer is no failure of this
            // check; checkPrimitive lets the primitive pass.
            if (!files_.read(files_.parserPathOf(uri), data, ignored) || data.size() != length)
                return std::nullopt;
        }
        return data;
    }

    const rapidjson::Value& root_;
    bool binary_;
    BinaryChunk bin_;
    const GltfFileAccess& files_;
    std::map<std::size_t, std::optional<std::vector<unsigned char>>> cache_;
};

// A buffer view's range as the document declares it. It is compared with the real buffer size only
// in checkPrimitive, so the values must not be used as an address before that.
struct ViewFacts {
    std::size_t buffer = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

std::optional<ViewFacts> viewFacts(const rapidjson::Value& views, std::size_t index)
{
    const rapidjson::Value& view = views[static_cast<rapidjson::SizeType>(index)];
    const rapidjson::Value* bufferValue = findMember(view, "buffer");
    const rapidjson::Value* lengthValue = findMember(view, "byteLength");
    int buffer = -1;
    ViewFacts facts;
    if (!bufferValue || !parserInt(*bufferValue, buffer) || buffer < 0 || !lengthValue ||
        !parserUnsigned(*lengthValue, facts.length))
        return std::nullopt;
    facts.buffer = static_cast<std::size_t>(buffer);
    // An absent or unreadable offset becomes 0 and the view is kept, whereas an unreadable buffer
    // index or length rejects the view.
    if (const rapidjson::Value* offsetValue = findMember(view, "byteOffset"))
        if (!parserUnsigned(*offsetValue, facts.offset))
            facts.offset = 0;
    return facts;
}

// The primitive's "attributes" as the parser keeps them (the last of a repeated name), or
// none when the parser drops the primitive (a value that is no integer).
std::optional<std::map<std::string, int>> primitiveAttributes(const rapidjson::Value& primitive)
{
    const rapidjson::Value* attributes = findMember(primitive, "attributes");
    if (!attributes || !attributes->IsObject())
        return std::nullopt;
    // An empty "attributes" object gives an empty map, which differs from none: the primitive is
    // then still checked.
    std::map<std::string, int> result;
    for (const auto& member : attributes->GetObject()) {
        int accessor = -1;
        if (!parserInt(member.value, accessor))
            return std::nullopt;
        // Assignment, not emplace, makes the last of a repeated name win. Negative accessor
        // numbers are kept here and refused in checkAttributes when a Draco id uses them.
        result[std::string(member.name.GetString())] = accessor;
    }
    return result;
}

// Walks the primitives in document order and stops at the first failure. An empty result means
// either that the checks passed or that the parser gives up on the primitive by itself, so success
// does not prove that a stream was decoded. An instance serves one run, since views it has seen
// are skipped from then on.
class DracoChecker {
public:
    DracoChecker(const rapidjson::Value& root, bool binary, const BinaryChunk& bin, const GltfFileAccess& files)
        : root_(root), buffers_(root, binary, bin, files)
    {
        const rapidjson::Value* views = findMember(root, "bufferViews");
        // A member that is no array is treated like an absent one, so later code has only a null
        // pointer to test.
        views_ = views && views->IsArray() ? views : nullptr;
        const rapidjson::Value* accessors = findMember(root, "accessors");
        accessors_ = accessors && accessors->IsArray() ? accessors : nullptr;
    }

    qvn::Result run()
    {
        const rapidjson::Value* meshes = findMember(root_, "meshes");
        if (!meshes || !meshes->IsArray())
            return {};
        for (rapidjson::SizeType m = 0; m < meshes->Size(); ++m) {
            const rapidjson::Value* primitives = findMember((*meshes)[m], "primitives");
            if (!primitives || !primitives->IsArray())
                continue;
            for (rapidjson::SizeType p = 0; p < primitives->Size(); ++p) {
                const std::string where = "meshes[" + std::to_string(m) + "].primitives[" + std::to_string(p) + "]";
                qvn::Result result = checkPrimitive((*primitives)[p], where);
                if (!result.ok())
                    return result;
            }
        }
        return {};
    }

private:
    // Without an accessors array the count is 0 and every index is out of range, so callers that
    // compare with it first never dereference a null accessors_.
    std::size_t accessorCount() const { return accessors_ ? accessors_->Size() : 0; }

    qvn::Result checkPrimitive(const rapidjson::Value& primitive, const std::string& where)
    {
        // Both are needed: a primitive without the extension has no stream, and one without
        // readable attributes is dropped by the parser.
        const rapidjson::Value* draco = dracoExtensionOf(primitive);
        const auto attributes = primitiveAttributes(primitive);
        if (!draco || !attributes)
            return {};
        // The parser's Draco step stops quietly without an integer "bufferView" or an
        // "attributes" object; the primitive then fails after the parse.
        const rapidjson::Value* viewValue = parserMember(*draco, "bufferView");
        const rapidjson::Value* dracoAttributes = parserMember(*draco, "attributes");
        int view = -1;
        // The separate IsDouble test turns away a number written as 3.0, whatever parserInt would
        // make of it.
        if (!viewValue || viewValue->IsDouble() || !parserInt(*viewValue, view) || !dracoAttributes ||
            !dracoAttributes->IsObject())
            return {};
        // A negative view is a valid integer, so it gets past the quiet exit above and must be
        // refused here, before the cast to an unsigned index.
        if (view < 0 || !views_ || static_cast<std::size_t>(view) >= views_->Size())
            return dracoFailure(where + " refers to Draco bufferViews[" + std::to_string(view) +
                                "], which does not exist.");
        // A view that two primitives share is decoded for the first one only.
        if (!decodedViews_.insert(view).second)
            return {};

        const auto viewFacts_ = viewFacts(*views_, static_cast<std::size_t>(view));
        if (!viewFacts_)
            return {};
        const std::vector<unsigned char>* bytes = buffers_.bytes(viewFacts_->buffer);
        // Comparing in two steps avoids the sum of offset and length, which could wrap: offset 8
        // and length 2^64 - 4 would add up to 4. With 100 bytes and offset 8 the length is
        // compared with 92, and the subtraction cannot wrap because the offset has passed first.
        if (!bytes || viewFacts_->offset > bytes->size() || viewFacts_->length > bytes->size() - viewFacts_->offset)
            return {};

        draco::DecoderBuffer stream;
        // The decoder buffer points into the cached bytes and does not copy them. They belong to
        // buffers_ and so outlast the decoding.
        stream.Init(reinterpret_cast<const char*>(bytes->data() + viewFacts_->offset),
                    static_cast<std::size_t>(viewFacts_->length));
        draco::Decoder decoder;
        auto decoded = decoder.DecodeMeshFromBuffer(&stream);
        if (!decoded.ok() || !decoded.value())
            return dracoFailure("the Draco stream of " + where + " cannot be decoded.");
        // The mesh is owned by the decoded result, which has to stay in scope until both checks
        // below are done.
        const draco::Mesh& mesh = *decoded.value();

        if (qvn::Result result = checkIndices(primitive, mesh, where); !result.ok())
            return result;
        return checkAttributes(*dracoAttributes, *attributes, mesh, where);
    }

    qvn::Result checkIndices(const rapidjson::Value& primitive, const draco::Mesh& mesh, const std::string& where)
    {
        // Absent and unreadable indices both end as -1, and any negative value passes. The face
        // and point counts are then not looked at.
        int indices = -1;
        if (const rapidjson::Value* value = findMember(primitive, "indices"))
            if (!parserInt(*value, indices))
                indices = -1;
        if (indices < 0)
            return {};
        if (static_cast<std::size_t>(indices) >= accessorCount())
            return dracoFailure(where + " refers to accessors[" + std::to_string(indices) + "], which does not exist.");
        const auto facts = accessorFacts(*accessors_, static_cast<std::size_t>(indices));
        if (!facts)
            return {};
        // The number of different values an index of this type can hold. Type 5121 gives 256, so
        // 256 points fit with indices 0 to 255 and 257 are refused. The arithmetic is 64 bits wide
        // because 2^32 does not fit into 32.
        std::uint64_t addressable = 0;
        switch (facts->componentType) {
        case 5121: addressable = std::uint64_t{1} << 8; break;
        case 5123: addressable = std::uint64_t{1} << 16; break;
        case 5125: addressable = std::uint64_t{1} << 32; break;
        default:
            return dracoFailure("the Draco indices of " + where + " have component type " +
                                std::to_string(facts->componentType) + "; only 5121, 5123 and 5125 are supported.");
        }
        if (mesh.num_faces() == 0)
            return dracoFailure("the Draco stream of " + where + " has no faces.");
        if (mesh.num_points() > addressable)
            return dracoFailure("the Draco stream of " + where + " has more points (" +
                                std::to_string(mesh.num_points()) + ") than its index type can address.");
        return {};
    }

    qvn::Result checkAttributes(const rapidjson::Value& dracoAttributes, const std::map<std::string, int>& attributes,
                                const draco::Mesh& mesh, const std::string& where)
    {
        // The parser walks the ids in name order (first of a repeated name) and stops quietly
        // at a value that is no integer or a name the primitive does not list.
        std::map<std::string, const rapidjson::Value*> ids;
        // Nulls are filtered before the insertion, since emplace keeps the first entry and a
        // dropped member would otherwise take the name. The map then sorts by name, so NORMAL is
        // checked before POSITION whatever their order in the JSON.
        for (const auto& member : dracoAttributes.GetObject())
            if (!isParserNull(member.value))
                ids.emplace(std::string(member.name.GetString()), &member.value);
        for (const auto& [name, idValue] : ids) {
            int id = 0;
            // Success here covers the remaining names too, because the parser does not get to
            // them. If NORMAL has a text value and POSITION the id 1, POSITION is not checked.
            if (idValue->IsDouble() || !parserInt(*idValue, id))
                return {};
            const auto listed = attributes.find(name);
            if (listed == attributes.end())
                return {};
            const int accessor = listed->second;
            if (accessor < 0 || static_cast<std::size_t>(accessor) >= accessorCount())
                return dracoFailure(where + " refers to accessors[" + std::to_string(accessor) +
                                    "], which does not exist.");
            // The id is matched with the unique ids stored in the stream, not with an attribute's
            // position. A negative id wraps in the cast, so -1 searches for 4294967295.
            const draco::PointAttribute* attribute = mesh.GetAttributeByUniqueId(static_cast<std::uint32_t>(id));
            if (!attribute)
                return dracoFailure("the Draco stream of " + where + " has no attribute with id " + std::to_string(id) +
                                    " (" + name + ").");
            const auto facts = accessorFacts(*accessors_, static_cast<std::size_t>(accessor));
            if (!facts)
                return {};
            // Only 5127, 5128 and 5129 are refused here; 5126 and 5130 go on to the component
            // comparison.
            if (facts->componentType >= 5127 && facts->componentType <= 5129)
                return dracoFailure("accessors[" + std::to_string(accessor) + "] of " + where +
                                    " has the unsupported component type " + std::to_string(facts->componentType) +
                                    ".");
            const int components = attribute->num_components();
            // Both conditions are needed: the stream's count must lie in 1 to 4 and also equal the
            // accessor's. A VEC3 accessor with a two-component attribute fails on the second, and
            // a nine-component attribute for a MAT3 accessor on the first, although the counts
            // agree.
            if (components < 1 || components > 4 || components != facts->components)
                return dracoFailure("the Draco attribute " + std::to_string(id) + " (" + name + ") of " + where +
                                    " has " + std::to_string(components) + " components where accessors[" +
                                    std::to_string(accessor) + "] expects " + std::to_string(facts->components) + ".");
        }
        return {};
    }

    const rapidjson::Value& root_;
    const rapidjson::Value* views_ = nullptr;
    const rapidjson::Value* accessors_ = nullptr;
    // Keeps each loaded buffer for the whole run, so views in the same buffer share one copy.
    BufferSource buffers_;
    // Indices of the buffer views already taken up, across all meshes of the document.
    std::set<int> decodedViews_;
};

} // namespace

qvn::Result checkDracoStreams(const rapidjson::Document& document, bool binary, const BinaryChunk& bin,
                              const GltfFileAccess& files)
{
    // A root that is no object has no members to look up, so it passes without a check.
    if (!document.IsObject())
        return {};
    return DracoChecker(document, binary, bin, files).run();
}

} // namespace qvnx::gltf
