#pragma once

#include "core/Result.h"
#include "material/VRMMaterial.h"

#include <rapidjson/fwd.h>

#include <cstddef>
#include <vector>

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

class GltfFileAccess;

// The failure texts of the pre-check (and kExternalFilesOutside of GltfFileAccess.h).
inline constexpr const char* kCouldNotParseJson = "Could not parse json description.";
inline constexpr const char* kUnsupportedRequiredExtensions = "Unsupported required extensions.";

// Whether a name is one of the extensions the importer handles, or one it tolerates in
// "extensionsRequired" without handling it.
bool isSupportedGltfExtension(const char* name, std::size_t length);
bool isToleratedRequiredGltfExtension(const char* name, std::size_t length);

// The document's VRM extension, when it has one, into the asset's VRM data and the list of
// material property records (a warning for a version other than "0.0"); nothing otherwise.
void readVrm(const rapidjson::Document& document, Asset& asset,
             std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties);

// The pre-check of a document's JSON text before the parser sees it: parses the text (see
// parseGltfJson) and runs precheckGltfDocument; text that does not parse or whose root is no
// object fails with kCouldNotParseJson.
qvn::Result precheckGltfJson(const char* text, std::size_t length, GltfFileAccess& files, Asset& asset,
                             std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties);

// The same on a document parsed already: empties the VRM list, reads the VRM extension
// (warning for a version other than "0.0"), then with the restriction to subfolders judges
// every buffer and image uri (checkExternalFiles; the uris that pass are registered with
// files), then checks "extensionsRequired".
qvn::Result precheckGltfDocument(const rapidjson::Document& document, GltfFileAccess& files, Asset& asset,
                                 std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties);

// True unless "extensionsRequired" names an extension that is neither handled nor tolerated;
// each such name gets one error line.
bool checkRequiredExtensions(const rapidjson::Value& root);
// "buffers" then "images" through checkUrisInside; kExternalFilesOutside when either fails.
qvn::Result checkExternalFiles(const rapidjson::Value& root, GltfFileAccess& files);
// Judges the "uri" of every object of the array; false at the first that lies outside.
bool checkUrisInside(const rapidjson::Value& array, GltfFileAccess& files);

} // namespace qvnx::gltf
