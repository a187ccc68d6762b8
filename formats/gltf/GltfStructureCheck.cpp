/*
 * Checks a glTF document's JSON, and the chunk layout of a binary container, for references and
 * extents that would lead a reader outside its data. checkGltfStructure runs the checks in a fixed
 * order and stops at the first failure: the JSON shape, then buffer views against buffers,
 * accessors against views, images against views, and the Draco streams. Where a value is one the
 * parser refuses by itself, the extent checks skip the element instead of reporting it.
 * registerReferencedFiles deals with external uris, and checkDecodedDracoPrimitives works on the
 * parsed model, so it can run only after parsing.
 */
#include "formats/gltf/GltfStructureCheck.h"

#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/GltfAccessors.h"
#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfJson.h"
#include "formats/gltf/TinyGltf.h"

#include <rapidjson/document.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvnx::gltf {

namespace {

// Assembles the number byte by byte, so the result depends neither on the host's byte order nor on
// alignment. The caller must guarantee four readable bytes.
std::uint32_t readLittleEndian32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
           (std::uint32_t(bytes[3]) << 24);
}

// Chunk types are compared as little-endian numbers: the bytes 4A 53 4F 4E, "JSON" in the file,
// read as 0x4E4F534A.
constexpr std::uint32_t kJsonChunkType = 0x4E4F534A; // "JSON"
constexpr std::uint32_t kBinChunkType = 0x004E4942;  // "BIN\0"

qvn::Result structureFailure(const std::string& what) { return qvn::Result::failure("Cannot load GLTF: " + what); }

std::size_t arraySize(const rapidjson::Value& root, const char* name)
{
    // A missing member and one that is no array both count as size 0, so an index into it is
    // always out of range.
    const rapidjson::Value* array = findMember(root, name);
    return array && array->IsArray() ? array->Size() : 0;
}

// The "byteLength" of every buffer, or none where the parser will refuse the buffer itself.
std::vector<std::optional<std::uint64_t>> bufferLengths(const rapidjson::Value& root)
{
    std::vector<std::optional<std::uint64_t>> lengths;
    const rapidjson::Value* buffers = findMember(root, "buffers");
    if (!buffers || !buffers->IsArray())
        return lengths;
    // Each buffer adds exactly one entry, readable length or not, so that a position in the result
    // equals the buffer's index.
    for (const auto& buffer : buffers->GetArray()) {
        std::uint64_t length = 0;
        const rapidjson::Value* value = findMember(buffer, "byteLength");
        if (value && parserUnsigned(*value, length))
            lengths.emplace_back(length);
        else
            lengths.emplace_back();
    }
    return lengths;
}

qvn::Result checkBufferViews(const rapidjson::Value& root)
{
    const rapidjson::Value* views = findMember(root, "bufferViews");
    if (!views || !views->IsArray())
        return {};
    const auto lengths = bufferLengths(root);
    rapidjson::SizeType index = 0;
    for (const auto& view : views->GetArray()) {
        const std::string where = "bufferViews[" + std::to_string(index++) + "]";
        int buffer = -1;
        std::uint64_t length = 0;
        const rapidjson::Value* bufferValue = findMember(view, "buffer");
        const rapidjson::Value* lengthValue = findMember(view, "byteLength");
        // Without these the parser refuses the view itself.
        if (!bufferValue || !parserInt(*bufferValue, buffer) || !lengthValue || !parserUnsigned(*lengthValue, length))
            continue;
        // A missing or unreadable offset counts as 0, and the view is still checked.
        std::uint64_t offset = 0;
        if (const rapidjson::Value* offsetValue = findMember(view, "byteOffset"))
            if (!parserUnsigned(*offsetValue, offset))
                offset = 0;
        // Without a "buffers" array the list is empty and each index fails here. Unlike the view
        // index of accessors and images, -1 is refused too.
        if (buffer < 0 || static_cast<std::size_t>(buffer) >= lengths.size())
            return structureFailure(where + " refers to buffers[" + std::to_string(buffer) +
                                    "], which does not exist.");
        const auto& bufferLength = lengths[static_cast<std::size_t>(buffer)];
        if (!bufferLength)
            continue;
        // Comparing the offset first keeps the subtraction from wrapping below zero, and no sum is
        // formed that could overflow. For a buffer of 100 bytes, offset 96 with length 8 fails
        // because only 4 bytes remain.
        if (offset > *bufferLength || length > *bufferLength - offset)
            return structureFailure(where + " reaches past the end of buffers[" + std::to_string(buffer) + "].");
    }
    return {};
}

// Components of an accessor "type", 0 for a type the parser refuses.
std::uint64_t accessorTypeComponents(const rapidjson::Value* type)
{
    if (!type || !type->IsString())
        return 0;
    const std::string name(type->GetString(), type->GetStringLength());
    // Matrix types count all their elements, so MAT3 has 9 components. The comparison is exact and
    // case-sensitive.
    static const std::pair<const char*, std::uint64_t> kTypes[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                                                                   {"MAT2", 4},   {"MAT3", 9}, {"MAT4", 16}};
    for (const auto& [typeName, components] : kTypes)
        if (name == typeName)
            return components;
    return 0;
}

// Every accessor with a buffer view holds its elements inside that view (by the readers'
// stride rule), so that no count, however large, leads a reader past the view.
qvn::Result checkAccessorExtents(const rapidjson::Value& root)
{
    const rapidjson::Value* accessors = findMember(root, "accessors");
    const rapidjson::Value* views = findMember(root, "bufferViews");
    if (!accessors || !accessors->IsArray())
        return {};
    // Stays 0 when "bufferViews" is missing or no array, so the range test below also guards the
    // later access through views.
    const std::size_t viewCount = views && views->IsArray() ? views->Size() : 0;
    rapidjson::SizeType index = 0;
    for (const auto& accessor : accessors->GetArray()) {
        const std::string where = "accessors[" + std::to_string(index++) + "]";
        const rapidjson::Value* viewValue = findMember(accessor, "bufferView");
        const rapidjson::Value* countValue = findMember(accessor, "count");
        const rapidjson::Value* componentValue = findMember(accessor, "componentType");
        int view = -1;
        std::uint64_t count = 0;
        int componentType = 0;
        // An accessor without a view reads as zeros; the parser refuses one without these.
        if (!viewValue || !parserInt(*viewValue, view) || view == -1 || !countValue ||
            !parserUnsigned(*countValue, count) || !componentValue || !parserInt(*componentValue, componentType))
            continue;
        // -1 was skipped above as "no view"; other negative numbers are refused here.
        if (view < 0 || static_cast<std::size_t>(view) >= viewCount)
            return structureFailure(where + " refers to bufferViews[" + std::to_string(view) +
                                    "], which does not exist.");
        // The size is not positive for a component type the library does not know; such an
        // accessor is skipped, as is one with an unknown "type". A VEC3 of floats gives 4 bytes
        // and 3 components.
        const int componentBytes = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(componentType));
        const std::uint64_t components = accessorTypeComponents(findMember(accessor, "type"));
        if (componentBytes <= 0 || components == 0)
            continue;
        // A missing offset means 0, but an unreadable one skips the accessor, whereas
        // checkBufferViews goes on with 0 in that case.
        std::uint64_t offset = 0;
        if (const rapidjson::Value* offsetValue = findMember(accessor, "byteOffset"))
            if (!parserUnsigned(*offsetValue, offset))
                continue;
        const rapidjson::Value& viewObject = (*views)[static_cast<rapidjson::SizeType>(view)];
        std::uint64_t viewLength = 0;
        const rapidjson::Value* lengthValue = findMember(viewObject, "byteLength");
        if (!lengthValue || !parserUnsigned(*lengthValue, viewLength))
            continue;
        // A view without "byteStride" hands on 0; a negative or unreadable stride skips the
        // accessor before the cast to unsigned below could turn it into a huge number.
        int stride = 0;
        if (const rapidjson::Value* strideValue = findMember(viewObject, "byteStride"))
            if (!parserInt(*strideValue, stride) || stride < 0)
                continue;
        // Compares with the view's own length only. That the view lies inside its buffer was
        // established by checkBufferViews, which is why that check runs earlier.
        if (!accessorFitsView(offset, count, static_cast<std::uint64_t>(stride),
                              static_cast<std::uint64_t>(componentBytes), components, viewLength))
            return structureFailure(where + " reaches past the end of bufferViews[" + std::to_string(view) + "].");
    }
    return {};
}

qvn::Result checkImageViews(const rapidjson::Value& root)
{
    const rapidjson::Value* images = findMember(root, "images");
    if (!images || !images->IsArray())
        return {};
    // Only the existence of the view is checked for images; its extent is covered by
    // checkBufferViews.
    const std::size_t viewCount = arraySize(root, "bufferViews");
    rapidjson::SizeType index = 0;
    for (const auto& image : images->GetArray()) {
        const std::string where = "images[" + std::to_string(index++) + "]";
        const rapidjson::Value* viewValue = findMember(image, "bufferView");
        int view = -1;
        if (!viewValue || !parserInt(*viewValue, view) || view == -1)
            continue;
        if (view < 0 || static_cast<std::size_t>(view) >= viewCount)
            return structureFailure(where + " refers to bufferViews[" + std::to_string(view) +
                                    "], which does not exist.");
    }
    return {};
}

// The JSON shape of the members that carry the scene and its geometry. The parser passes over
// a member of the wrong type (a primitive that is a number, "attributes" that are not an
// object, a "nodes" list that is a number) and so drops meshes and nodes without failing;
// such a document is refused instead. Index members must be integers the parser can hold
// (an int); their ranges are judged later, with the warnings of the scene import.
class ShapeCheck {
public:
    // The first loop proves that each listed member, if present, is an array of objects. The later
    // loops rely on that when they call Size() and index elements without testing the type, so the
    // order must stay.
    qvn::Result run(const rapidjson::Value& root)
    {
        static const char* const kArrays[] = {"accessors", "animations", "buffers", "bufferViews", "cameras",
                                              "images",    "materials",  "meshes",  "nodes",       "samplers",
                                              "scenes",    "skins",      "textures"};
        for (const char* name : kArrays)
            if (const rapidjson::Value* array = findMember(root, name); array && !arrayOfObjects(*array, name))
                return failure_;
        if (const rapidjson::Value* meshes = findMember(root, "meshes"))
            for (rapidjson::SizeType m = 0; m < meshes->Size(); ++m)
                if (!checkMesh((*meshes)[m], "meshes[" + std::to_string(m) + "]"))
                    return failure_;
        // "children" may be absent but must be a list of integers when present; the three single
        // indices are likewise optional. An index with no matching element passes here.
        if (const rapidjson::Value* nodes = findMember(root, "nodes"))
            for (rapidjson::SizeType n = 0; n < nodes->Size(); ++n) {
                const rapidjson::Value& node = (*nodes)[n];
                const std::string where = "nodes[" + std::to_string(n) + "]";
                if (!optionalIndexList(node, "children", where) || !optionalIndex(node, "mesh", where) ||
                    !optionalIndex(node, "skin", where) || !optionalIndex(node, "camera", where))
                    return failure_;
            }
        if (const rapidjson::Value* scenes = findMember(root, "scenes"))
            for (rapidjson::SizeType i = 0; i < scenes->Size(); ++i)
                if (!optionalIndexList((*scenes)[i], "nodes", "scenes[" + std::to_string(i) + "]"))
                    return failure_;
        return {};
    }

private:
    // Stores the message and returns false, so that a check can fail and report in one return
    // expression. run() hands out failure_ as soon as a check returns false.
    bool fail(const std::string& what)
    {
        failure_ = structureFailure(what);
        return false;
    }

    bool arrayOfObjects(const rapidjson::Value& array, const std::string& where)
    {
        if (!array.IsArray())
            return fail("'" + where + "' is not an array.");
        for (rapidjson::SizeType i = 0; i < array.Size(); ++i)
            if (!array[i].IsObject())
                return fail(where + "[" + std::to_string(i) + "] is not an object.");
        return true;
    }

    bool index(const rapidjson::Value& value, const std::string& where)
    {
        // IsInt holds only for integer JSON numbers within the range of int: 1.0 and 3000000000
        // fail, while -1 passes.
        return value.IsInt() || fail(where + " is not an index.");
    }

    bool optionalIndex(const rapidjson::Value& object, const char* name, const std::string& where)
    {
        const rapidjson::Value* value = findMember(object, name);
        // An absent member is accepted; a present one, even null, must be an integer.
        return !value || index(*value, where + "." + name);
    }

    bool optionalIndexList(const rapidjson::Value& object, const char* name, const std::string& where)
    {
        const rapidjson::Value* list = findMember(object, name);
        if (!list)
            return true;
        const std::string member = where + "." + name;
        if (!list->IsArray())
            return fail("'" + member + "' is not an array.");
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
            if (!index((*list)[i], member + "[" + std::to_string(i) + "]"))
                return false;
        return true;
    }

    // An object whose every member is an accessor index ("attributes", a morph target).
    bool attributeMap(const rapidjson::Value& value, const std::string& where)
    {
        if (!value.IsObject())
            return fail(where + " is not an object.");
        // The names are not judged, only the values; the name goes into the message, built with
        // its stored length.
        for (const auto& member : value.GetObject())
            if (!index(member.value, where + "." + std::string(member.name.GetString(), member.name.GetStringLength())))
                return false;
        return true;
    }

    bool checkMesh(const rapidjson::Value& mesh, const std::string& where)
    {
        // A missing "primitives" member is refused, but an empty array passes, as there is nothing
        // in it to check.
        const rapidjson::Value* primitives = findMember(mesh, "primitives");
        if (!primitives)
            return fail(where + " has no 'primitives'.");
        if (!arrayOfObjects(*primitives, where + ".primitives"))
            return false;
        for (rapidjson::SizeType p = 0; p < primitives->Size(); ++p) {
            const rapidjson::Value& primitive = (*primitives)[p];
            const std::string at = where + ".primitives[" + std::to_string(p) + "]";
            const rapidjson::Value* attributes = findMember(primitive, "attributes");
            if (!attributes)
                return fail(at + " has no 'attributes'.");
            // The tests run from left to right and stop at the first failure, so failure_
            // describes the first bad member in this order.
            if (!attributeMap(*attributes, at + ".attributes") || !optionalIndex(primitive, "indices", at) ||
                !optionalIndex(primitive, "material", at) || !optionalIndex(primitive, "mode", at))
                return false;
            // Morph targets are optional; each one has the same form as "attributes" and goes
            // through the same check.
            if (const rapidjson::Value* targets = findMember(primitive, "targets")) {
                if (!targets->IsArray())
                    return fail("'" + at + ".targets' is not an array.");
                for (rapidjson::SizeType t = 0; t < targets->Size(); ++t)
                    if (!attributeMap((*targets)[t], at + ".targets[" + std::to_string(t) + "]"))
                        return false;
            }
        }
        return true;
    }

    // Meaningful only after a check has returned false; run() returns a fresh success result
    // otherwise.
    qvn::Result failure_;
};

} // namespace

// Uses a new checker for each call, so no failure carries over from one document to the next.
qvn::Result checkGltfShape(const rapidjson::Value& root) { return ShapeCheck().run(root); }

// Reads the total length from bytes 8 to 11 of the 12-byte file header. 0 stands for data too
// short to hold that header; the value is not compared with size here.
std::uint64_t glbDeclaredLength(const unsigned char* bytes, std::size_t size)
{
    return size >= 12 ? readLittleEndian32(bytes + 8) : 0;
}

// Walks the fixed layout: a 12-byte file header, an 8-byte chunk header, the JSON text from byte
// 20, then an optional binary chunk with its own 8-byte header. An early return hands back what
// was found so far, so hasJson can be true while hasBin is false.
GlbLayout readGlbLayout(const unsigned char* bytes, std::size_t size)
{
    GlbLayout layout;
    // Both headers take 20 bytes, so at least one byte of content must follow; the fixed reads
    // below stay in range because of this.
    if (size <= 20)
        return layout;
    const std::uint64_t declaredLength = readLittleEndian32(bytes + 8);
    const std::uint64_t jsonLength = readLittleEndian32(bytes + 12);
    // The lengths are held in 64 bits, so 20 plus even the largest 32-bit length cannot wrap
    // around and pass the comparison.
    if (readLittleEndian32(bytes + 16) != kJsonChunkType || 20 + jsonLength > size)
        return layout;
    layout.hasJson = true;
    layout.jsonOffset = 20;
    layout.jsonLength = static_cast<std::size_t>(jsonLength);

    const std::uint64_t jsonEnd = 20 + jsonLength;
    // A file that ends with its JSON chunk stops here, with no binary chunk. The 12 bytes required
    // after the JSON are the chunk header of 8 and the smallest content of 4; with the declared
    // length inside size, they also keep the two reads below in range.
    if (declaredLength > size || jsonEnd >= declaredLength || jsonEnd + 12 > declaredLength)
        return layout;
    const std::uint64_t binLength = readLittleEndian32(bytes + jsonEnd);
    // This bound leaves out the chunk's 8 header bytes, so a chunk that is too long by up to 8
    // bytes still counts as present and is told apart by binOverrun.
    if (readLittleEndian32(bytes + jsonEnd + 4) != kBinChunkType || binLength < 4 || binLength % 4 != 0 ||
        binLength + jsonEnd > declaredLength)
        return layout;
    layout.hasBin = true;
    layout.binOffset = static_cast<std::size_t>(jsonEnd + 8);
    layout.binLength = static_cast<std::size_t>(binLength);
    // With a declared length of 100 and the JSON ending at 40, a binary length of 52 fits exactly.
    // 56 and 60 are accepted with binOverrun set, and 64 was already turned away above. A user of
    // the chunk must look at this flag before relying on binLength.
    layout.binOverrun = jsonEnd + 8 + binLength > declaredLength;
    return layout;
}

// A root that is no object passes unexamined. Otherwise the first failing check supplies the
// result and the later ones do not run.
qvn::Result checkGltfStructure(const rapidjson::Document& document, bool binary, const BinaryChunk& bin,
                               const GltfFileAccess& files)
{
    if (!document.IsObject())
        return {};
    // Comes first because the checks after it look up members of array elements, which this one
    // has shown to be objects.
    qvn::Result result = checkGltfShape(document);
    if (result.ok())
        result = checkBufferViews(document);
    if (result.ok())
        result = checkAccessorExtents(document);
    if (result.ok())
        result = checkImageViews(document);
    if (result.ok())
        result = checkDracoStreams(document, binary, bin, files);
    return result;
}

// Without the restriction each external uri is registered with files as it stands. With it,
// standard input refuses external uris, while for other input this function registers and refuses
// nothing.
qvn::Result registerReferencedFiles(const rapidjson::Document& document, GltfFileAccess& files, bool fromStandardInput)
{
    if (!document.IsObject())
        return {};
    bool refused = false;
    for (const char* arrayName : {"buffers", "images"}) {
        const rapidjson::Value* array = findMember(document, arrayName);
        if (!array || !array->IsArray())
            continue;
        for (const auto& element : array->GetArray()) {
            const rapidjson::Value* uriValue = findMember(element, "uri");
            if (!uriValue || !uriValue->IsString())
                continue;
            const std::string uri(uriValue->GetString()); // the parser's strings end at a NUL byte
            // A data uri carries its content in the document itself, so there is no file to
            // register or refuse.
            if (isDataUri(uri))
                continue;
            if (!files.restricted()) {
                files.allowUnjudged(uri);
            } else if (fromStandardInput) {
                qvn::lossStream() << "File path '" << uri << "' is disallowed" << std::endl;
                refused = true;
                break; // the first refused uri of each array is reported
            }
        }
    }
    // Evaluated after both arrays, so one refused buffer and one refused image can each get their
    // line before the failure is returned.
    if (refused)
        return qvn::Result::failure(kExternalFilesOutside);
    return {};
}

// Looks for accessors of Draco primitives that still have no buffer view after parsing, which is
// taken as the sign that the decoder did not fill them. Primitives without the extension are
// passed over.
qvn::Result checkDecodedDracoPrimitives(const tinygltf::Model& model)
{
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const auto& primitives = model.meshes[m].primitives;
        for (std::size_t p = 0; p < primitives.size(); ++p) {
            const auto& primitive = primitives[p];
            const auto draco = primitive.extensions.find("KHR_draco_mesh_compression");
            if (draco == primitive.extensions.end() || !draco->second.IsObject())
                continue;
            std::vector<int> accessors;
            if (primitive.indices >= 0)
                accessors.push_back(primitive.indices);
            // The extension's own numbers identify attributes inside the Draco stream, not
            // accessors. The accessor is therefore looked up by the same name in the primitive's
            // attributes, and a name found only in the extension is skipped.
            const tinygltf::Value& attributes = draco->second.Get("attributes");
            if (attributes.IsObject()) {
                for (const auto& key : attributes.Keys()) {
                    const auto found = primitive.attributes.find(key);
                    if (found != primitive.attributes.end())
                        accessors.push_back(found->second);
                }
            }
            for (int accessor : accessors) {
                // The index is tested before it is used, so an accessor that does not exist fails
                // like an undecoded one. With indices 3 and POSITION 0 the list is 3, 0, and a
                // bufferView of -1 on either fails the document.
                if (accessor < 0 || static_cast<std::size_t>(accessor) >= model.accessors.size() ||
                    model.accessors[static_cast<std::size_t>(accessor)].bufferView < 0) {
                    return structureFailure("the Draco data of meshes[" + std::to_string(m) + "].primitives[" +
                                            std::to_string(p) + "] was not decoded.");
                }
            }
        }
    }
    return {};
}

} // namespace qvnx::gltf
