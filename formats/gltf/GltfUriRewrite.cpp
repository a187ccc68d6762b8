/*
 * Edits a parsed glTF JSON document in place so that tinygltf reads it as meant, and turns the
 * edited document back into file bytes. One pass rewrites the uris of buffers and images, decoding
 * a data uri and encoding it again where needed; another turns real texture indices into integers.
 * Both report whether they changed the document, so a caller can tell whether the bytes have to be
 * built anew. That last step draws on the old bytes just for a GLB, whose first 8 bytes and later
 * chunks are copied from them.
 */
#include "formats/gltf/GltfUriRewrite.h"

#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfJson.h"
#include "formats/gltf/GltfStructureCheck.h"
#include "formats/gltf/TinyGltf.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <limits>

// The parser's own base64 coder, compiled with it in TinyGltfImplementation.cpp; its header
// declares it only for that file.
namespace tinygltf {
std::string base64_encode(unsigned char const* bytes, unsigned int length);
std::string base64_decode(std::string const& text);
} // namespace tinygltf

namespace qvnx::gltf {

namespace {

std::string lowerCase(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so the lambda takes each
    // character as unsigned char; a UTF-8 byte above 127 would be negative where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The header under which the parser decodes the bytes: an image keeps the image types the
// parser knows, everything else is an octet stream.
std::string parserHeaderFor(const std::string& mediaType, bool image)
{
    if (image) {
        // The comparison ignores case, but the header is built from the spelling in the list:
        // "IMAGE/PNG" gives "data:image/png;base64,", while "image/webp" falls through to the
        // octet stream.
        for (const char* known : {"image/jpeg", "image/png", "image/bmp", "image/gif"})
            if (lowerCase(mediaType) == known)
                return std::string("data:") + known + ";base64,";
    }
    return "data:application/octet-stream;base64,";
}

// The uri as the parser must see it to read what it means; false when it stays as it is.
bool rewrittenUri(const std::string& uri, bool image, std::string& out)
{
    // A data uri has to leave the function inside this branch: "+" is a base64 digit, and the
    // escaping further down would turn it into "%2B" within the data.
    if (isDataUri(uri)) {
        std::vector<unsigned char> bytes;
        std::string mediaType;
        // The parser decodes its own headers; a malformed uri is its to refuse.
        if (tinygltf::IsDataURI(uri) || !decodeDataUri(uri, bytes, mediaType))
            return false;
        out = parserHeaderFor(mediaType, image) +
              tinygltf::base64_encode(bytes.data(), static_cast<unsigned int>(bytes.size()));
        return true;
    }
    if (uri.find('+') == std::string::npos)
        return false;
    out.clear();
    for (char c : uri)
        out += c == '+' ? std::string("%2B") : std::string(1, c);
    return true;
}

// A real member that the parser wants as an integer, replaced by its truncation.
bool truncateRealMember(rapidjson::Value& reference, const char* name)
{
    auto member = reference.FindMember(name);
    if (member == reference.MemberEnd() || !member->value.IsDouble())
        return false;
    const double value = member->value.GetDouble();
    // A cast to int is undefined outside the int range, so the open bounds admit just the values
    // that truncate into it: 2147483647.9 becomes 2147483647, while 2147483648.0 stays a real. NaN
    // fails both comparisons.
    if (!(value > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
          value < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
        return false;
    member->value.SetInt(static_cast<int>(value));
    return true;
}

bool truncateReference(rapidjson::Value& owner, const char* name)
{
    auto member = owner.FindMember(name);
    if (member == owner.MemberEnd() || !member->value.IsObject())
        return false;
    // Both calls finish before their results are joined; a direct || would skip "texCoord" once
    // "index" had changed.
    const bool index = truncateRealMember(member->value, "index");
    const bool texCoord = truncateRealMember(member->value, "texCoord");
    return index || texCoord;
}

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

bool decodeDataUri(const std::string& uri, std::vector<unsigned char>& bytes, std::string& mediaType)
{
    const std::size_t comma = uri.find(',');
    // On failure neither output has been touched yet.
    if (!isDataUri(uri) || comma == std::string::npos)
        return false;
    // The 5 skips "data:". In "data:image/png;base64,AAAA" the comma is at position 21, so the
    // header is the 16 characters "image/png;base64" and the media type "image/png".
    const std::string header = uri.substr(5, comma - 5);
    const std::string data = uri.substr(comma + 1);
    mediaType = header.substr(0, header.find(';'));
    // The base64 mark counts only as the last parameter; anywhere else the data is read as
    // percent-encoded.
    const std::size_t lastParameter = header.rfind(';');
    const bool base64 = lastParameter != std::string::npos && lowerCase(header.substr(lastParameter + 1)) == "base64";
    const std::string decoded = base64 ? tinygltf::base64_decode(data) : decodeUriPath(data);
    bytes.assign(decoded.begin(), decoded.end());
    return true;
}

bool rewriteUrisForParser(rapidjson::Document& document)
{
    if (!document.IsObject())
        return false;
    bool changed = false;
    for (const char* arrayName : {"buffers", "images"}) {
        auto member = document.FindMember(arrayName);
        if (member == document.MemberEnd() || !member->value.IsArray())
            continue;
        for (auto& element : member->value.GetArray()) {
            if (!element.IsObject())
                continue;
            auto uri = element.FindMember("uri");
            if (uri == element.MemberEnd() || !uri->value.IsString())
                continue;
            std::string replacement;
            const std::string text(uri->value.GetString()); // the parser's strings end at a NUL byte
            if (!rewrittenUri(text, arrayName == std::string("images"), replacement))
                continue;
            // Passing the allocator makes the document copy the characters, which it needs because
            // replacement is destroyed at the end of this pass of the loop.
            uri->value.SetString(replacement.data(), static_cast<rapidjson::SizeType>(replacement.size()),
                                 document.GetAllocator());
            changed = true;
        }
    }
    return changed;
}

bool rewriteTextureReferencesForParser(rapidjson::Document& document)
{
    if (!document.IsObject())
        return false;
    auto materials = document.FindMember("materials");
    if (materials == document.MemberEnd() || !materials->value.IsArray())
        return false;
    bool changed = false;
    for (auto& material : materials->value.GetArray()) {
        if (!material.IsObject())
            continue;
        // The call stands to the left of || so that it still runs once changed is true.
        for (const char* name : {"normalTexture", "occlusionTexture", "emissiveTexture"})
            changed = truncateReference(material, name) || changed;
        // These two references sit one level deeper, so a material without this object is finished
        // here, after its other three were handled.
        auto pbr = material.FindMember("pbrMetallicRoughness");
        if (pbr == material.MemberEnd() || !pbr->value.IsObject())
            continue;
        for (const char* name : {"baseColorTexture", "metallicRoughnessTexture"})
            changed = truncateReference(pbr->value, name) || changed;
    }
    return changed;
}

bool rewriteForParser(rapidjson::Document& document)
{
    const bool uris = rewriteUrisForParser(document);
    const bool references = rewriteTextureReferencesForParser(document);
    return uris || references;
}

std::vector<std::uint8_t> replaceJsonText(const std::vector<std::uint8_t>& bytes, bool binary, const GlbLayout& layout,
                                          const rapidjson::Document& document)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    document.Accept(writer);
    const std::string json(text.GetString(), text.GetSize());
    if (!binary)
        return std::vector<std::uint8_t>(json.begin(), json.end());

    std::string chunk = json;
    while (chunk.size() % 4 != 0)
        chunk += ' ';
    // Everything from rest onward is copied as it is, so jsonLength has to cover the old chunk's
    // padding, and rest must not exceed bytes.size(), or the subtraction below would wrap around.
    const std::size_t rest = layout.jsonOffset + layout.jsonLength;
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 8); // magic and version
    // The 20 is the 12-byte GLB header plus the 8-byte header of the JSON chunk. JSON of 41 bytes
    // is padded to 44; with 100 bytes after the old chunk the total is 20 + 44 + 100 = 164.
    appendLittleEndian32(out, 20 + chunk.size() + (bytes.size() - rest));
    appendLittleEndian32(out, chunk.size());
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(rest), bytes.end());
    return out;
}

} // namespace qvnx::gltf
