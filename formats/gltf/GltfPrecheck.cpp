/*
 * Checks glTF JSON before the full parse and reads its VRM data on the way. precheckGltfJson
 * parses text and passes the document to precheckGltfDocument, which reads the VRM extension, then
 * judges external uris if file access is restricted, then checks the required extensions. The
 * first check that fails decides the result. The asset and the VRM properties are passed to the
 * reader before those checks, so they may be filled even when the document is refused.
 */
#include "formats/gltf/GltfPrecheck.h"

#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/GltfExtensions.h"
#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfJson.h"
#include "formats/gltf/GltfMeshopt.h"
#include "formats/gltf/GltfVrmImport.h"

#include <rapidjson/document.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace qvnx::gltf {

namespace {

// Lengths are compared before bytes, so a name that is only the beginning of an entry does not
// match, and memcmp never reads past the shorter one.
template <std::size_t N>
bool listContains(const std::array<const char*, N>& list, const char* name, std::size_t length)
{
    for (const char* entry : list)
        if (std::strlen(entry) == length && std::memcmp(entry, name, length) == 0)
            return true;
    return false;
}

} // namespace

// Does nothing when there is no VRM object. A version other than "0.0" only causes a warning, and
// a missing or non-text version not even that; the extension is read in these cases too.
void readVrm(const rapidjson::Document& document, Asset& asset,
             std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties)
{
    const rapidjson::Value* extensions = findMember(document, "extensions");
    const rapidjson::Value* vrm = extensions ? findMember(*extensions, "VRM") : nullptr;
    if (!vrm || !vrm->IsObject())
        return;
    const rapidjson::Value* version = findMember(*vrm, "specVersion");
    if (version && version->IsString() && std::string(version->GetString(), version->GetStringLength()) != "0.0") {
        warningStream(2) << "Found a VRM extension with a version different from 0.0 ("
                         << std::string(version->GetString(), version->GetStringLength())
                         << "). Attempting to parse anyway." << std::endl;
    }
    readVrmExtension(document, *vrm, asset, vrmProperties);
}

bool isSupportedGltfExtension(const char* name, std::size_t length)
{
    return listContains(supportedGltfExtensions, name, length);
}

bool isToleratedRequiredGltfExtension(const char* name, std::size_t length)
{
    return listContains(toleratedRequiredGltfExtensions, name, length);
}

qvn::Result precheckGltfJson(const char* text, std::size_t length, GltfFileAccess& files, Asset& asset,
                             std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties)
{
    // Cleared before parsing, so text that cannot be parsed does not leave the properties of an
    // earlier call behind.
    vrmProperties.clear();
    rapidjson::Document document;
    if (parseGltfJson(text, length, document) != JsonParseOutcome::Parsed)
        return qvn::Result::failure(kCouldNotParseJson);
    return precheckGltfDocument(document, files, asset, vrmProperties);
}

qvn::Result precheckGltfDocument(const rapidjson::Document& document, GltfFileAccess& files, Asset& asset,
                                 std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties)
{
    // Cleared here as well, because callers that already hold a parsed document can enter at this
    // point.
    vrmProperties.clear();
    if (!document.IsObject())
        return qvn::Result::failure(kCouldNotParseJson);
    readVrm(document, asset, vrmProperties);
    // Without restriction the uris are not judged at all. This runs before the extension check, so
    // a document that fails both is reported for its files.
    if (files.restricted()) {
        qvn::Result contained = checkExternalFiles(document, files);
        if (!contained.ok())
            return contained;
    }
    if (!checkRequiredExtensions(document))
        return qvn::Result::failure(kUnsupportedRequiredExtensions);
    return {};
}

// A missing list, or one that is not an array, requires nothing and passes. The loop goes on after
// an unsupported name, so two unsupported extensions give two messages before the single false.
bool checkRequiredExtensions(const rapidjson::Value& root)
{
    const rapidjson::Value* required = findMember(root, "extensionsRequired");
    if (!required || !required->IsArray())
        return true;
    bool accepted = true;
    for (const auto& element : required->GetArray()) {
        if (!element.IsString())
            continue;
        const char* name = element.GetString();
        const std::size_t length = element.GetStringLength();
        // Compressed buffer views are decoded before the parse (GltfMeshopt.h).
        if (isSupportedGltfExtension(name, length) || isToleratedRequiredGltfExtension(name, length) ||
            std::string_view(name, length) == kMeshoptCompression)
            continue;
        qvn::lossStream() << "Required extension not supported \"" << std::string(name, length) << "\"" << std::endl;
        accepted = false;
    }
    return accepted;
}

qvn::Result checkExternalFiles(const rapidjson::Value& root, GltfFileAccess& files)
{
    bool inside = true;
    if (const rapidjson::Value* buffers = findMember(root, "buffers"))
        inside = checkUrisInside(*buffers, files);
    // The call stands before && so that the images are judged even when a buffer was refused; the
    // other way round, a false value would skip them.
    if (const rapidjson::Value* images = findMember(root, "images"))
        inside = checkUrisInside(*images, files) && inside;
    if (!inside)
        return qvn::Result::failure(kExternalFilesOutside);
    return {};
}

// Stops at the first refused uri, so later elements of the same array are not passed to
// judgeAndAllow. Elements without a text uri are skipped, as they name no file.
bool checkUrisInside(const rapidjson::Value& array, GltfFileAccess& files)
{
    if (!array.IsArray())
        return true;
    for (const auto& element : array.GetArray()) {
        const rapidjson::Value* uri = findMember(element, "uri");
        if (!uri || !uri->IsString())
            continue;
        // The parser's strings end at a NUL byte.
        if (!files.judgeAndAllow(std::string(uri->GetString())))
            return false;
    }
    return true;
}

} // namespace qvnx::gltf
