#pragma once

#include <rapidjson/fwd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvnx::gltf {

struct GlbLayout;

// A "data:" uri decoded by RFC 2397: data:[<media type>][;<parameter>...][;base64],<data>,
// the data base64 text with ";base64", else percent-encoded bytes ("+" is a plus sign).
// mediaType is the part before the first ";" (empty when none). False when there is no comma.
bool decodeDataUri(const std::string& uri, std::vector<unsigned char>& bytes, std::string& mediaType);

// The glTF parser reads uris its own way: it turns "+" into a blank (the form encoding of
// query strings, not uri encoding) and decodes only data uris with one of a few base64
// headers, taking any other "data:" uri for a file name. This changes the "uri" members of
// "buffers" and "images" so that the parser reads what the uri means: "+" in a file uri
// becomes "%2B", and a data uri the parser cannot decode is decoded here and written again
// as base64 under a header the parser knows (the image media types it knows keep theirs).
// Gives true when anything changed.
bool rewriteUrisForParser(rapidjson::Document& document);

// The parser refuses a core texture reference ("baseColorTexture", "metallicRoughnessTexture",
// "normalTexture", "occlusionTexture", "emissiveTexture") whose "index" or "texCoord" is a
// JSON real, and then drops the reference's extensions with it. Such a real (finite, in the
// int range) becomes the integer truncated toward zero, the value the material import reads
// anyway. Gives true when anything changed.
bool rewriteTextureReferencesForParser(rapidjson::Document& document);

// Both rewrites above; true when either changed anything.
bool rewriteForParser(rapidjson::Document& document);

// The input with its JSON replaced by the document: the whole text, or the first chunk of a
// GLB (whose chunk and container lengths are written anew, the chunks after it kept).
std::vector<std::uint8_t> replaceJsonText(const std::vector<std::uint8_t>& bytes, bool binary, const GlbLayout& layout,
                                          const rapidjson::Document& document);

} // namespace qvnx::gltf
