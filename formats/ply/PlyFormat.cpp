/*
 * Moves mesh data between PLY files and an Asset. On import, readPlyFile opens the stream and
 * buildMesh requests the wanted columns, has the body read, then interleaves the columns and
 * splits the faces into triangles; the finished mesh replaces the asset's meshes. On export,
 * writePly flattens the scene, gathers the first mesh into plain arrays, splits vertices at UV
 * seams and passes the result to ply::writeMesh. The base colour texture travels as a file name in
 * a "TextureFile" header comment, written on export and looked up on import. Malformed input
 * surfaces as an exception that readPlyFile turns into a Result.
 */
#include "formats/ply/PlyFormat.h"

#include "asset/Asset.h"
#include "asset/SceneFlattening.h"
#include "core/Log.h"
#include "core/OutputFile.h"
#include "core/SettingsAccess.h"
#include "formats/DroppedMeshes.h"
#include "formats/GeneratorLabel.h"
#include "formats/MegabyteTargetWarning.h"
#include "formats/ply/PlyCtmTextures.h"
#include "formats/ply/PlyFile.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "settings/ExportEntrySettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <tuple>

namespace qvnx {

namespace {

template <class T>
T valueAt(const ply::Column& column, std::size_t i)
{
    T value;
    // The bytes are copied because reading them through a T pointer would break the aliasing rules
    // of C++.
    std::memcpy(&value, column.bytes.data() + i * sizeof(T), sizeof(T));
    return value;
}

// With normalise, an integer is divided by the largest value of its type, so a UInt8 of 255 gives
// 1.0 and 51 gives 0.2. The lowest signed value lands slightly below -1: an Int8 of -128 gives
// about -1.008.
double toDouble(const ply::Column& column, std::size_t i, bool normalise)
{
    switch (column.type) {
    case ply::Type::Int8: return valueAt<std::int8_t>(column, i) / (normalise ? 127.0 : 1.0);
    case ply::Type::UInt8: return valueAt<std::uint8_t>(column, i) / (normalise ? 255.0 : 1.0);
    case ply::Type::Int16: return valueAt<std::int16_t>(column, i) / (normalise ? 32767.0 : 1.0);
    case ply::Type::UInt16: return valueAt<std::uint16_t>(column, i) / (normalise ? 65535.0 : 1.0);
    case ply::Type::Int32: return valueAt<std::int32_t>(column, i) / (normalise ? 2147483647.0 : 1.0);
    case ply::Type::UInt32: return valueAt<std::uint32_t>(column, i) / (normalise ? 4294967295.0 : 1.0);
    // Floating-point values pass unchanged even with normalise, as they are taken to be in the
    // target range already: a red of 0.5 stays 0.5.
    case ply::Type::Float32: return valueAt<float>(column, i);
    case ply::Type::Float64: return valueAt<double>(column, i);
    case ply::Type::Invalid: break;
    }
    return 0.0;
}

// List indices may be stored as floats. The fraction is cut off, so 7.9 gives 7, and a value
// outside the 32-bit range gives the largest index instead of an undefined conversion.
std::uint32_t floatToIndex(double value)
{
    const double truncated = std::trunc(value);
    // The test is negated so that NaN, which fails both comparisons, also takes this branch.
    if (!(truncated >= 0.0 && truncated <= 4294967295.0))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(truncated);
}

// Negative integers wrap to very large indices (an Int32 of -1 gives 4294967295), whereas a
// negative float of -1 or below gives the largest index through floatToIndex.
std::uint32_t toIndex(const ply::Column& column, std::size_t i)
{
    switch (column.type) {
    case ply::Type::Int8: return static_cast<std::uint32_t>(valueAt<std::int8_t>(column, i));
    case ply::Type::UInt8: return valueAt<std::uint8_t>(column, i);
    case ply::Type::Int16: return static_cast<std::uint32_t>(valueAt<std::int16_t>(column, i));
    case ply::Type::UInt16: return valueAt<std::uint16_t>(column, i);
    case ply::Type::Int32: return static_cast<std::uint32_t>(valueAt<std::int32_t>(column, i));
    case ply::Type::UInt32: return valueAt<std::uint32_t>(column, i);
    case ply::Type::Float32: return floatToIndex(valueAt<float>(column, i));
    case ply::Type::Float64: return floatToIndex(valueAt<double>(column, i));
    case ply::Type::Invalid: break;
    }
    return 0;
}

// The common value count of the group's columns, or false when they differ or one has no type.
bool groupValueCount(const ply::Group& group, std::size_t& count)
{
    if (group.columns.empty())
        return false;
    // The count is set even when the function then returns false, so callers may use it only after
    // true.
    count = group.columns.front().valueCount();
    for (const ply::Column& column : group.columns)
        if (column.type == ply::Type::Invalid || column.valueCount() != count)
            return false;
    return true;
}

// Turns one array per property into one tuple per element: with columns x, y, z, value 1 of y goes
// to target[1 * 3 + 1], the fifth place. A group with a single list column is copied in order. If
// the columns cannot be combined, the target keeps its old content.
template <class Vector, class Convert>
void interleave(const ply::Group& group, Vector& target, Convert convert)
{
    std::size_t count = 0;
    if (!groupValueCount(group, count))
        return;
    const std::size_t columns = group.columns.size();
    target.resize(count * columns);
    for (std::size_t c = 0; c < columns; ++c) {
        const ply::Column& column = group.columns[c];
        for (std::size_t i = 0; i < count; ++i)
            target[i * columns + c] = convert(column, i);
    }
}

// Each face list of n >= 3 corners as the fan (0, i, i + 1); a texcoord list of the same face
// must hold 2n values and is split the same way.
void triangulateFaces(const std::vector<std::uint32_t>& lengths, qvn::UIntVector& indices)
{
    std::size_t needed = 0;
    for (std::uint32_t n : lengths) {
        // This check also protects the subtraction below, which would wrap around for a length of
        // 0 or 1.
        if (n < 3)
            throw ply::PlyError("a face has fewer than three vertices");
        needed += 3 * (std::size_t{n} - 2);
    }
    // A fan needs 3(n - 2) indices for n corners, which equals n for a triangle and exceeds it for
    // larger faces. The totals therefore agree only when no face needs splitting.
    if (needed == indices.size())
        return; // triangles only
    qvn::UIntVector fans;
    fans.reserve(needed);
    std::size_t start = 0;
    for (std::uint32_t n : lengths) {
        // A quad with indices a, b, c, d runs i = 1 and i = 2, giving (a, b, c) and (a, c, d), so
        // the winding of the face is kept.
        for (std::uint32_t i = 1; i + 1 < n; ++i) {
            fans.pushBack(indices[start]);
            fans.pushBack(indices[start + i]);
            fans.pushBack(indices[start + i + 1]);
        }
        start += n;
    }
    indices = std::move(fans);
}

// Splits the UV pairs exactly as triangulateFaces splits the corners, so that both results match
// corner by corner. It takes the face lengths as they stood in the file and relies on each being
// at least 3, which triangulateFaces has checked or the caller has set.
void triangulateTexcoords(const std::vector<std::uint32_t>& faceLengths, const std::vector<std::uint32_t>& lengths,
                          qvn::DoubleVector& uvs)
{
    if (faceLengths.size() != lengths.size())
        throw ply::PlyError("texture coordinates do not match the faces");
    std::size_t needed = 0;
    for (std::size_t f = 0; f < lengths.size(); ++f) {
        if (lengths[f] != 2 * std::size_t{faceLengths[f]})
            throw ply::PlyError("texture coordinates do not match the faces");
        needed += 6 * (std::size_t{faceLengths[f]} - 2);
    }
    // A face of n corners brings 2n values and needs 6(n - 2); the two are equal only for n = 3,
    // so equal totals mean that the list is already in triangle form.
    if (needed == uvs.size())
        return;
    qvn::DoubleVector fans;
    fans.reserve(needed);
    std::size_t start = 0;
    for (std::uint32_t n : faceLengths) {
        for (std::uint32_t i = 1; i + 1 < n; ++i)
            for (std::uint32_t corner : {0u, i, i + 1}) {
                // Each corner holds two values, hence the doubled offset: a quad's 8 values become
                // 12, with the pairs of corners 0 and 2 appearing twice.
                fans.pushBack(uvs[start + 2 * corner]);
                fans.pushBack(uvs[start + 2 * corner + 1]);
            }
        start += 2 * std::size_t{n};
    }
    uvs = std::move(fans);
}

// The order of the alternatives is their priority. A failed request registers nothing, so trying
// several names leaves no trace in the reader; null means that none of them was available.
std::shared_ptr<ply::Group> requestFirst(ply::PlyReader& reader, const std::string& element,
                                         std::initializer_list<std::vector<std::string>> alternatives)
{
    for (const auto& properties : alternatives)
        if (auto group = reader.request(element, properties))
            return group;
    return nullptr;
}

// Faces the header declares but without a list of vertex indices give no triangle; the file
// is read on, and the loss is told.
void warnAboutFacesWithoutIndices(const ply::Header& header, bool indicesFound)
{
    // An element with no entries loses nothing, so the loop below stays silent for a count of 0.
    if (indicesFound)
        return;
    for (const ply::Element& element : header.elements)
        if (element.name == "face" && element.count > 0)
            warningStream(2) << "The PLY file declares " << element.count
                             << " faces without a vertex_indices list; they are not read." << std::endl;
}

// Elements other than "vertex" and "face" are not read (a damaged element name among them);
// each one that holds entries is told.
void warnAboutUnreadElements(const ply::Header& header)
{
    for (const ply::Element& element : header.elements)
        if (element.name != "vertex" && element.name != "face" && element.count > 0)
            warningStream(2) << "Skipping PLY element '" << element.name << "' of " << element.count
                             << (element.count == 1 ? " entry" : " entries")
                             << ": only vertex and face elements are read." << std::endl;
}

// Properties of the vertex and face elements that the reader has no use for (flags,
// confidences, face colours, a damaged name) are dropped; each element's are told once.
void warnAboutUnreadProperties(const ply::PlyReader& reader)
{
    const ply::Header& header = reader.header();
    for (std::size_t e = 0; e < header.elements.size(); ++e) {
        const ply::Element& element = header.elements[e];
        if ((element.name != "vertex" && element.name != "face") || element.count == 0)
            continue;
        // The answer depends on the requests made so far, so this runs after buildMesh has made
        // its last one.
        const std::vector<std::string> names = reader.unrequestedProperties(e);
        if (names.empty())
            continue;
        auto& warning = warningStream(2);
        warning << (names.size() == 1 ? "Skipping PLY property " : "Skipping PLY properties ");
        for (std::size_t i = 0; i < names.size(); ++i)
            warning << (i == 0 ? "'" : ", '") << names[i] << "'";
        warning << " of element '" << element.name << "': " << (names.size() == 1 ? "it is" : "they are")
                << " not read." << std::endl;
    }
}

// Lines of an ASCII body that hold more values than their element declares (as some mesh
// tools write them) are read up to the declared properties; the rest is told once per element.
void warnAboutSkippedValues(const ply::PlyReader& reader)
{
    // readBody fills this list, so before that call there would be nothing to tell.
    for (const ply::SkippedValues& skipped : reader.skippedValues())
        warningStream(2) << "Skipped " << skipped.values << (skipped.values == 1 ? " value" : " values")
                         << " beyond the declared properties of PLY element '" << skipped.element << "' on "
                         << skipped.lines << (skipped.lines == 1 ? " line." : " lines.") << std::endl;
}

// The mesh of the file, built aside so that the asset changes only after everything was read;
// empty when the file has no x, y, z on a "vertex" element.
std::shared_ptr<Mesh> buildMesh(ply::PlyReader& reader)
{
    // All requests must be made before readBody, which fills requested columns and skips the rest.
    // A property can be taken once, so the order here also decides which form wins.
    auto positions = reader.request("vertex", {"x", "y", "z"});
    auto normals = reader.request("vertex", {"nx", "ny", "nz"});
    // UVs stored per face corner take precedence; the per-vertex names are tried only when this
    // list is absent, so the mesh gets at most one UV set.
    auto texcoords = reader.request("face", {"texcoord"});
    // Most other tools write texture coordinates per vertex, under one of these names.
    auto vertexTexcoords =
        texcoords ? nullptr : requestFirst(reader, "vertex", {{"s", "t"}, {"u", "v"}, {"texture_u", "texture_v"}});
    // The four-channel form is tried first. Were the three-channel request made before it, red,
    // green and blue would already be taken and the alpha would be lost.
    auto colours4 = reader.request("vertex", {"red", "green", "blue", "alpha"});
    auto colours3 = colours4 ? nullptr : reader.request("vertex", {"red", "green", "blue"});
    auto quality = reader.request("vertex", {"quality"});
    auto faces = requestFirst(reader, "face", {{"vertex_indices"}, {"vertex_index"}});
    // This comes before the test for positions, so that a file without usable vertices still tells
    // which elements it held instead.
    warnAboutUnreadElements(reader.header());
    if (!positions)
        return nullptr;
    warnAboutFacesWithoutIndices(reader.header(), faces != nullptr);
    warnAboutUnreadProperties(reader);
    reader.readBody();
    warnAboutSkippedValues(reader);

    auto built = std::make_shared<Mesh>();
    Mesh& mesh = *built;
    copyPlyData(*positions, *mesh.positions, false);
    if (faces) {
        copyPlyData(*faces, mesh.positionIndices);
        // The split must come before the normals and per-vertex UVs below copy positionIndices, or
        // their index lists would still describe the unsplit faces.
        triangulateFaces(faces->columns.front().listLengths, mesh.positionIndices);
    }
    if (normals) {
        copyPlyData(*normals, mesh.normals, true);
        // PLY normals belong to vertices, so each corner uses the same index for its normal as for
        // its position.
        mesh.normalIndices = mesh.positionIndices;
    }
    if (colours4) {
        copyPlyData(*colours4, mesh.colors, true);
    } else if (colours3) {
        copyPlyData(*colours3, mesh.colors, true);
        const std::size_t n = mesh.colors.size() / 3;
        mesh.colors.resize(4 * n);
        // RGB is widened to RGBA in place, from the last vertex back and from blue to red, so no
        // value is overwritten before it has moved. With two vertices, places 5, 4, 3 move to 6,
        // 5, 4 and place 7 gets the alpha; vertex 0 then stays put and place 3 becomes its alpha.
        for (std::size_t k = n; k-- > 0;) {
            mesh.colors[4 * k + 2] = mesh.colors[3 * k + 2];
            mesh.colors[4 * k + 1] = mesh.colors[3 * k + 1];
            mesh.colors[4 * k] = mesh.colors[3 * k];
            mesh.colors[4 * k + 3] = 1.0;
        }
    }
    if (texcoords) {
        mesh.addUvSet();
        qvn::DoubleVector& uvs = *mesh.getUvSet(0);
        copyPlyData(*texcoords, uvs, false);
        const std::size_t faceCount = texcoords->columns.front().listLengths.size();
        // Without a vertex index list there are no face sizes to compare with, so each texcoord
        // list is required to describe a triangle, that is, to hold six values.
        const std::vector<std::uint32_t> triangles(faceCount, 3);
        triangulateTexcoords(faces ? faces->columns.front().listLengths : triangles,
                             texcoords->columns.front().listLengths, uvs);
        // The pairs now stand in corner order, one per triangle corner, so the index list is
        // simply 0, 1, 2 and so on, in step with positionIndices.
        qvn::UIntVector& uvIndices = *mesh.getUvIndexSet(0);
        const std::size_t m = uvs.size() / 2;
        uvIndices.resize(m);
        for (std::size_t i = 0; i < m; ++i)
            uvIndices[i] = static_cast<std::uint32_t>(i);
    }
    if (vertexTexcoords) {
        mesh.addUvSet();
        copyPlyData(*vertexTexcoords, *mesh.getUvSet(0), false);
        *mesh.getUvIndexSet(0) = mesh.positionIndices;
    }
    if (quality)
        copyPlyData(*quality, mesh.quality, false);
    return built;
}

} // namespace

// An unusable group (no columns, an unfilled one or differing lengths) leaves the target as it
// was; otherwise the target is resized to the values of the group.
void copyPlyData(const ply::Group& group, qvn::DoubleVector& target, bool normalise)
{
    interleave(group, target,
               [normalise](const ply::Column& column, std::size_t i) { return toDouble(column, i, normalise); });
}

void copyPlyData(const ply::Group& group, qvn::UIntVector& target) { interleave(group, target, toIndex); }

namespace {

// Whether a comment's text ends in the extension of an image file the program reads.
bool namesAnImageFile(std::string text)
{
    // Trailing blanks and letter case do not count, so "texture: Wood.PNG " is recognised. The
    // text is taken by value because it is altered here.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    // The characters pass through unsigned char because tolower is undefined for negative values,
    // which bytes beyond ASCII have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::array<std::string, 9> kExtensions = {".png", ".jpg", ".jpeg", ".webp", ".ktx2",
                                                           ".exr", ".bmp", ".tga",  ".tif"};
    return std::any_of(kExtensions.begin(), kExtensions.end(), [&text](const std::string& extension) {
        // A bare ".png" does not count: something must stand before the extension.
        return text.size() > extension.size() &&
               text.compare(text.size() - extension.size(), extension.size(), extension) == 0;
    });
}

} // namespace

// Tries the comments in file order and returns the first texture that can be imported; a name that
// yields none does not end the search. Null means that no comment led to a texture.
std::shared_ptr<qvnmat::Texture> findCommentTexture(const std::vector<std::string>& comments, const std::string& folder,
                                                    const Asset& asset)
{
    static const std::string kKeyword = "TextureFile";
    for (const std::string& comment : comments) {
        // The keyword is a word of its own: "TextureFilefoo.png" names no texture file.
        const bool keyword =
            comment.compare(0, kKeyword.size(), kKeyword) == 0 &&
            (comment.size() == kKeyword.size() || comment[kKeyword.size()] == ' ' || comment[kKeyword.size()] == '\t');
        if (!keyword) {
            // Only a TextureFile comment names the texture; one that names an image file in
            // another form (a damaged keyword) is told, since its texture is not read.
            if (namesAnImageFile(comment))
                warningStream(2) << "The PLY comment '" << comment
                                 << "' names an image file but is no 'TextureFile' comment; it is not read."
                                 << std::endl;
            continue;
        }
        std::string name;
        // Blanks and tabs after the keyword are skipped and the rest is kept whole, so
        // "TextureFile  old wood.png" gives "old wood.png", inner blank included.
        if (const auto start = comment.find_first_not_of(" \t", kKeyword.size()); start != std::string::npos)
            name = comment.substr(start);
        if (auto texture = importNamedTexture(name, folder, asset))
            return texture;
    }
    return nullptr;
}

bool importPly(const std::string& path, Asset& asset) { return readPlyFile(path, asset).ok(); }

qvn::Result readPlyFile(const std::string& path, Asset& asset)
{
    // Binary mode keeps the bytes and stream positions exact, which binary bodies and the size
    // measured below depend on. The reader keeps a reference to this stream, so the stream must
    // outlive it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errorStream(1) << "Cannot read file \"" << path << "\"." << std::endl;
        return qvn::Result::failure(kPlyReadFailed);
    }
    try {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        // A failed tellg gives -1. Cast to unsigned, it would become an enormous size and the
        // reader's limit on declared counts would no longer bind.
        if (size < 0 || !in)
            throw ply::PlyError("cannot determine the file size");
        ply::PlyReader reader(in, static_cast<std::uint64_t>(size));
        for (const std::string& line : reader.header().unknownLines)
            warningStream(2) << "The PLY header line '" << line << "' is no header statement; it is skipped."
                             << std::endl;
        std::shared_ptr<Mesh> mesh = buildMesh(reader);
        if (!mesh) {
            errorStream(1) << "The PLY file \"" << path << "\" has no vertex element with x, y and z properties."
                           << std::endl;
            return qvn::Result(qvn::Result::kInvalidInput, kPlyReadFailed);
        }

        // From here on the asset is changed. The file has been read completely by now, so a
        // malformed header or body leaves the old meshes in place.
        asset.clearMeshAttributes(true, 1, true);
        asset.meshes.clear();
        asset.meshes.push_back(std::move(mesh));
        asset.meshes.back()->setMaterial(0);
        Node node;
        // The mesh list was just emptied and refilled, so index 0 is the mesh read from this file.
        node.mesh = 0;
        node.name = path;
        asset.rootNode.children.push_back(std::move(node));

        setBaseColorTexture(asset, findCommentTexture(reader.header().comments, textureFolderOf(path), asset));
        return {};
    } catch (const std::exception& error) {
        // A header or body that cannot be read loses the file's content: invalid input.
        errorStream(1) << "PLY loader exception: " << error.what() << std::endl;
        return qvn::Result(qvn::Result::kInvalidInput, kPlyReadFailed);
    }
}

namespace {

// The colour byte of a value: value * 255 truncated toward zero, low eight bits kept; values
// that are not finite (or too large for a 64-bit integer) give 0.
std::uint8_t colourByte(double value)
{
    const double scaled = value * 255.0;
    // The limit lies just below 2^63, about 9.22e18, so the cast to a signed 64-bit integer is
    // defined. NaN fails the comparison and gives 0 as well.
    if (!(std::abs(scaled) < 9.0e18))
        return 0;
    // Going through the signed type makes negative values well defined. 0.5 gives 127 and 1.0
    // gives 255; beyond the range the byte wraps, so 1.01 gives 257 and then 1.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)) & 0xffu);
}

// One UV pair per vertex, the form other tools read: a vertex whose corners carry different
// pairs (a UV seam) is split, one copy per pair, each copy appended after the original
// vertices with the position and colour of its vertex; the corners of the faces are
// re-pointed at the copies. Vertices no face uses get 0, 0. False after an error line when a
// UV index lies beyond the pairs.
bool splitVerticesAtUvSeams(ply::MeshData& data, const qvn::DoubleVector& uvs, const qvn::UIntVector& uvIndices)
{
    // The caller must have checked data.indices against the positions and must supply at least one
    // UV index per corner. vertexCount stays the original count while the arrays grow.
    const std::size_t pairs = uvs.size() / 2;
    const std::size_t vertexCount = data.positions.size() / 3;
    const bool colours = !data.colors.empty();
    data.vertexTexcoords.assign(2 * vertexCount, 0.0f);
    std::vector<bool> given(vertexCount, false);
    // (vertex, bits of u, bits of v) -> the copy that carries that pair.
    std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t>, std::int32_t> copies;
    for (std::size_t i = 0; i < data.indices.size(); ++i) {
        // Each corner is visited once and re-pointed only afterwards, so v is still an original
        // vertex here and a valid place in given.
        const auto v = static_cast<std::size_t>(data.indices[i]);
        const std::uint32_t t = uvIndices[i];
        if (t >= pairs) {
            errorStream(1) << "Writing PLY file failed, UV index " << t << " lies beyond the " << pairs << " UV pairs."
                           << std::endl;
            return false;
        }
        const float u = static_cast<float>(uvs[2 * t]);
        const float w = static_cast<float>(uvs[2 * t + 1]);
        // The first pair met stays with the original vertex. If vertex 5 of 8 is used with pairs
        // A, B and B, it keeps A, the second corner creates vertex 8 for B, and the third finds
        // that copy.
        if (!given[v]) {
            given[v] = true;
            data.vertexTexcoords[2 * v] = u;
            data.vertexTexcoords[2 * v + 1] = w;
            continue;
        }
        // Pairs compare by their written bits, so that equal floats share one vertex.
        if (std::memcmp(&data.vertexTexcoords[2 * v], &u, sizeof u) == 0 &&
            std::memcmp(&data.vertexTexcoords[2 * v + 1], &w, sizeof w) == 0)
            continue;
        std::uint32_t uBits = 0, wBits = 0;
        std::memcpy(&uBits, &u, sizeof u);
        std::memcpy(&wBits, &w, sizeof w);
        // The new index is the vertex count before the copy is appended. If the key exists
        // already, emplace ignores that number and returns the earlier copy. Keys made of bits
        // also keep the map's order valid for NaN, which float keys would not.
        const auto [copy, added] =
            copies.emplace(std::make_tuple(v, uBits, wBits), static_cast<std::int32_t>(data.positions.size() / 3));
        if (added) {
            // The values are taken out first because a vector may not insert a range of its own
            // elements: growing could move them during the copy.
            const std::array<float, 3> position{data.positions[3 * v], data.positions[3 * v + 1],
                                                data.positions[3 * v + 2]};
            data.positions.insert(data.positions.end(), position.begin(), position.end());
            if (colours) {
                const std::array<std::uint8_t, 4> colour{data.colors[4 * v], data.colors[4 * v + 1],
                                                         data.colors[4 * v + 2], data.colors[4 * v + 3]};
                data.colors.insert(data.colors.end(), colour.begin(), colour.end());
            }
            // Positions, colours and UVs must grow together, since one index addresses all three.
            data.vertexTexcoords.push_back(u);
            data.vertexTexcoords.push_back(w);
        }
        data.indices[i] = copy->second;
    }
    return true;
}

// The arrays of the file from mesh 0; false after an error line when an index lies outside
// its array.
bool gatherPlyArrays(const Mesh& mesh, ply::MeshData& data)
{
    const qvn::DoubleVector& positions = *mesh.positions;
    const std::size_t vertexCount = positions.size() / 3;
    data.positions.resize(3 * vertexCount);
    for (std::size_t i = 0; i < data.positions.size(); ++i)
        data.positions[i] = static_cast<float>(positions[i]);

    if (!mesh.colors.empty()) {
        // Colours are written only with four channels for every vertex; any other count is told
        // and the mesh is exported without them.
        if (mesh.colors.size() == 4 * vertexCount) {
            data.colors.resize(mesh.colors.size());
            for (std::size_t i = 0; i < mesh.colors.size(); ++i)
                data.colors[i] = colourByte(mesh.colors[i]);
        } else {
            warningStream(2) << "The vertex colours do not match the positions; they are not written." << std::endl;
        }
    }

    // Rounds down to whole triangles, so 7 indices give 6 and an incomplete last triangle is left
    // out.
    const std::size_t corners = mesh.positionIndices.size() / 3 * 3;
    data.indices.resize(corners);
    for (std::size_t i = 0; i < corners; ++i) {
        const std::uint32_t index = mesh.positionIndices[i];
        // Besides keeping the written file consistent, this check lets splitVerticesAtUvSeams use
        // the indices without testing them again.
        if (index >= vertexCount) {
            errorStream(1) << "Writing PLY file failed, position index " << index << " lies beyond the " << vertexCount
                           << " positions." << std::endl;
            return false;
        }
        data.indices[i] = static_cast<std::int32_t>(index);
    }

    const qvn::DoubleVector* uvs = mesh.getNumUvSets() > 0 ? mesh.getUvSet(0) : nullptr;
    const qvn::UIntVector* uvIndices = mesh.getNumUvSets() > 0 ? mesh.getUvIndexSet(0) : nullptr;
    // UVs are written only when every corner has a UV index of its own. With no UV set or a
    // different number of indices, the mesh is written without UVs and this is no error.
    if (uvs && uvIndices && uvIndices->size() == mesh.positionIndices.size())
        return splitVerticesAtUvSeams(data, *uvs, *uvIndices);
    return true;
}

} // namespace

// Works on the caller's asset itself: scaling, flattening and the optional face reordering change
// it. The result is false after an error line.
bool writePly(Asset& asset, const std::string& path, const std::string& outputFolder, const settings::SExport& entry)
{
    const double scaling = settingsAccess().modelScalingFactor();
    if (scaling != 1.0)
        asset.scaleRoot(scaling);
    const settings::SPly* format = entry.format.getIf<settings::SPly>();
    if (!format) {
        errorStream(1) << "Missing format specific settings" << std::endl;
        return false;
    }
    const settings::SPlyExport& plySettings = format->ply;
    // The size is checked before flattenPosedScene does the work, so a scene that fails the check
    // is rejected with a message before it is expanded.
    if (const qvn::Result flattened = checkFullFlatteningSize(asset); !flattened.ok()) {
        errorStream(1) << "Writing PLY file failed. " << flattened.messageText() << std::endl;
        return false;
    }
    flattenPosedScene(asset);
    if (asset.meshes.empty() || !asset.meshes.front()) {
        errorStream(1) << "Writing PLY file failed, missing mesh data." << std::endl;
        return false;
    }
    if (entry.optimizeFaceOrder.value)
        asset.optimizeMeshesForVertexCache();
    warnMegabyteTargetExport(asset.compactedToMegabytes);
    warnDroppedMeshes(asset);

    ply::MeshData data;
    // The arrays are gathered before the output is opened, so a bad index ends the export without
    // touching the file.
    if (!gatherPlyArrays(*asset.meshes.front(), data))
        return false;

    const bool binary = plySettings.preferBinaryFormat.value;
    qvn::OutputFile file(path);
    std::ofstream out;
    // A binary body needs std::ios::binary, because text mode may translate bytes that look like
    // line feeds on some platforms.
    if (file.open())
        out.open(file.writePath(),
                 binary ? std::ios::out | std::ios::trunc | std::ios::binary : std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        errorStream(1) << "Cannot open file \"" << path << "\" for writing." << std::endl;
        return false;
    }
    // Comments are part of the header, so both this label and the texture name must be in place
    // before writeMesh runs.
    data.comments.push_back(makeGeneratorLabel());

    const settings::SDefaultMaterial_2& defaults = plySettings.defaultMaterial;
    // A maximum resolution of 0 turns the texture export off; the mesh is then written without a
    // TextureFile comment.
    if (defaults.maxTexResolution.default_.value > 0) {
        std::vector<std::int32_t> used;
        asset.getUsedMaterialIndices(used);
        for (std::int32_t index : used) {
            const auto material = qvnmat::getGLTFMaterial(asset.materialGroups[static_cast<std::size_t>(index)]);
            const auto instance = material ? material->getTextureInstance(qvnmat::BaseColor) : nullptr;
            // Materials without a base colour texture are passed over until the first that has
            // one.
            if (!instance || !instance->texture)
                continue;
            const std::string written = writeBaseColorTexture(material, static_cast<std::uint64_t>(index), *instance,
                                                              outputFolder, entry, defaults);
            if (!written.empty()) {
                if (instance->hasTransform())
                    warnIgnoredTextureTransform();
                // The keyword and the blank after it are what findCommentTexture looks for when
                // the file is read back.
                data.comments.push_back("TextureFile " + written);
            }
            // One texture at most is exported: the search ends here even when writing it gave no
            // name.
            break;
        }
    }

    ply::writeMesh(out, data, binary);
    // Closing flushes the remaining data, so a late write error, such as a full disk, shows in the
    // stream state before the commit. When the stream has failed, commit is not called.
    out.close();
    if (!out || !file.commit()) {
        errorStream(1) << "Cannot write file \"" << path << "\"." << std::endl;
        return false;
    }
    return true;
}

} // namespace qvnx
