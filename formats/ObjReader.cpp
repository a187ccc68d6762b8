// Reading Wavefront OBJ files with their MTL material libraries: finding and parsing the
// material files, passing the parser's messages on, and turning the parsed shapes into meshes
// and scene nodes, material groups and textures.

#define TINYOBJLOADER_USE_DOUBLE
#include <tiny_obj_loader.h>

#include "formats/ObjDetails.h"
#include "formats/ObjFormat.h"

#include "asset/Asset.h"
#include "core/Files.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "core/PolygonTriangulation.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "settings/RootSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

#include <sys/stat.h>

static_assert(sizeof(tinyobj::real_t) == 8, "the OBJ parser must read numbers in double precision");

namespace qvnx {

// ---- renumbering ----

void ObjRenumberTable::reset()
{
    if (++generation_ == 0) {
        // After 2^32 resets the stamps could repeat: start over from a clean table.
        std::fill(stamps_.begin(), stamps_.end(), 0);
        generation_ = 1;
    }
}

void compactAttribute(qvn::UIntVector& indices, qvn::DoubleVector& target, std::size_t n,
                      const std::vector<double>& source, ObjRenumberTable& table)
{
    table.reset();
    target.clear();
    target.reserve(n * indices.size());
    std::vector<double>& out = target.vector();
    for (std::uint32_t& index : indices.vector()) {
        std::int64_t number = table.get(index);
        if (number < 0) {
            number = static_cast<std::int64_t>(out.size() / n);
            table.set(index, number);
            const double* element = source.data() + static_cast<std::size_t>(index) * n;
            out.insert(out.end(), element, element + n);
        }
        index = static_cast<std::uint32_t>(number);
    }
}

// ---- messages ----

std::string objLoaderWarningText(const std::string& messages)
{
    if (messages.empty())
        return {};
    // The parser words this warning with or without a "WARN: " prefix, depending on its
    // version; both forms are the same warning.
    static constexpr const char* kPrefixed = "WARN: Both `d` and `Tr` parameters defined";
    static constexpr const char* kBare = "Both `d` and `Tr` parameters defined";
    std::string text = "OBJ loader detected issue:\n";
    bool dissolveWarned = false;
    std::size_t start = 0;
    while (start < messages.size()) {
        const std::size_t end = messages.find('\n', start);
        if (end == std::string::npos)
            break; // an unterminated last line is dropped
        const std::string_view line(messages.data() + start, end + 1 - start);
        start = end + 1;
        if (line.starts_with(kPrefixed) || line.starts_with(kBare)) {
            if (!dissolveWarned)
                text += "WARN: Both 'd' and 'Tr' parameters defined in the material file, using 'd' for "
                        "transparency.\n";
            dissolveWarned = true;
            continue;
        }
        text += line;
    }
    return text;
}

// ---- material files ----

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the text into lines as the parser does: at "\n", "\r\n" or a lone "\r".
template <class F>
void forEachLine(const std::string& text, F&& f)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t j = i;
        while (j < n && text[j] != '\n' && text[j] != '\r')
            ++j;
        f(std::string_view(text.data() + i, j - i));
        if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n')
            ++j;
        i = j + 1;
    }
}

// Whether the statement starts with the keyword followed by a blank.
bool isStatement(std::string_view token, std::string_view keyword)
{
    return token.size() > keyword.size() && token.starts_with(keyword) && isBlank(token[keyword.size()]);
}

} // namespace

std::vector<ObjMaterialPresence> scanMaterialPresence(const std::string& text)
{
    std::vector<ObjMaterialPresence> blocks;
    ObjMaterialPresence current;
    std::string currentName;
    forEachLine(text, [&](std::string_view line) {
        // The parser's trimming: trailing blanks, then leading blanks; empty and comment lines
        // carry nothing.
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            return;
        if (isStatement(line, "newmtl")) {
            // The parser keeps a finished block only when it has a name.
            if (!currentName.empty())
                blocks.push_back(current);
            current = ObjMaterialPresence{};
            currentName = std::string(line.substr(7));
            return;
        }
        struct Keyword {
            const char* word;
            bool ObjMaterialPresence::*flag;
        };
        static constexpr Keyword kKeywords[] = {
            {"Ka", &ObjMaterialPresence::ka},       {"Kd", &ObjMaterialPresence::kd},
            {"Ks", &ObjMaterialPresence::ks},       {"Kt", &ObjMaterialPresence::tf},
            {"Tf", &ObjMaterialPresence::tf},       {"Ni", &ObjMaterialPresence::ni},
            {"Ke", &ObjMaterialPresence::ke},       {"Ns", &ObjMaterialPresence::ns},
            {"illum", &ObjMaterialPresence::illum}, {"d", &ObjMaterialPresence::d},
            {"Tr", &ObjMaterialPresence::tr},       {"Pr", &ObjMaterialPresence::pr},
            {"Pm", &ObjMaterialPresence::pm},       {"Ps", &ObjMaterialPresence::ps},
            {"Pc", &ObjMaterialPresence::pc},       {"Pcr", &ObjMaterialPresence::pcr},
            {"aniso", &ObjMaterialPresence::aniso}, {"anisor", &ObjMaterialPresence::anisor},
        };
        for (const Keyword& keyword : kKeywords) {
            if (isStatement(line, keyword.word)) {
                current.*keyword.flag = true;
                return;
            }
        }
    });
    // The last block is always kept, named or not.
    blocks.push_back(current);
    return blocks;
}

namespace {

bool isObjBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether the text of one index (an optional sign and digits, as the parser reads it) has a
// value beyond the parser's int.
bool indexOverflows(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return true;
    }
    return false;
}

// The end of the line that starts at begin: its first "\n" or "\r", or the end of the text.
const char* lineEndOf(const char* begin, const char* end)
{
    const void* newline = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    const char* lineEnd = newline ? static_cast<const char*>(newline) : end;
    const void* ret = std::memchr(begin, '\r', static_cast<std::size_t>(lineEnd - begin));
    return ret ? static_cast<const char*>(ret) : lineEnd;
}

} // namespace

bool scanObjFaces(std::string_view lines, ObjFaceScan& scan, std::string& messages)
{
    const char* p = lines.data();
    const char* const end = p + lines.size();
    while (p < end) {
        ++scan.lineNumber;
        const char* lineEnd = lineEndOf(p, end);
        const char* next = lineEnd + (lineEnd + 1 < end && lineEnd[0] == '\r' && lineEnd[1] == '\n' ? 2 : 1);
        while (p < lineEnd && isBlank(*p))
            ++p;
        if (lineEnd - p < 2 || !(*p == 'f' || *p == 'l' || *p == 'p') || !isBlank(p[1])) {
            p = next;
            continue;
        }
        const bool face = *p == 'f';
        // The parser reads a line as a C string: it ends at the first zero byte.
        if (const void* zero = std::memchr(p, '\0', static_cast<std::size_t>(lineEnd - p)))
            lineEnd = static_cast<const char*>(zero);
        std::size_t corners = 0;
        const char* part = nullptr; // the start of the index being read
        // Only an index of ten or more characters can be beyond int.
        auto overflows = [&](const char* partEnd) {
            if (partEnd - part < 10 ||
                !indexOverflows(std::string_view(part, static_cast<std::size_t>(partEnd - part))))
                return false;
            messages += "Index '" + std::string(part, partEnd) + "' is out of range on line " +
                        std::to_string(scan.lineNumber) + ".\n";
            return true;
        };
        for (const char* q = p + 2; q < lineEnd; ++q) {
            if (isObjBlank(*q)) {
                if (part && overflows(q))
                    return false;
                part = nullptr;
            } else if (!part) {
                part = q;
                ++corners;
            } else if (*q == '/') {
                if (overflows(q))
                    return false;
                part = q + 1;
            }
        }
        if (part && overflows(lineEnd))
            return false;
        if (face && corners >= 3) {
            if (corners >= 256)
                scan.largeFaces.push_back({scan.faces, corners});
            ++scan.faces;
        }
        p = next;
    }
    return true;
}

void keepMtllibBackslashes(std::string& text)
{
    // Most files hold no backslash at all.
    if (text.find('\\') == std::string::npos)
        return;
    std::string kept;
    std::size_t copied = 0;
    forEachLine(text, [&](std::string_view line) {
        std::string_view statement = line;
        while (!statement.empty() && isBlank(statement.front()))
            statement.remove_prefix(1);
        if (!isStatement(statement, "mtllib") || statement.find('\\') == std::string_view::npos)
            return;
        const std::size_t start = static_cast<std::size_t>(statement.data() - text.data());
        const std::size_t end = static_cast<std::size_t>(line.data() + line.size() - text.data());
        kept.append(text, copied, start - copied);
        for (std::size_t i = start; i < end; ++i) {
            const char next = i + 1 < end ? text[i + 1] : '\0';
            if (text[i] == '\\' && (next == '\\' || isBlank(next))) {
                kept.append(text, i, 2); // an escape the parser resolves itself
                ++i;
                continue;
            }
            if (text[i] == '\\')
                kept += '\\';
            kept += text[i];
        }
        copied = end;
    });
    if (copied == 0)
        return;
    kept.append(text, copied, std::string::npos);
    text = std::move(kept);
}

namespace {

// The material-library reader of one OBJ parse. It opens the library itself (after the
// containment test when restrictToSubfolders is on), reads it once, records which
// statements each block gave, and hands the same text to the parser.
class CustomMaterialFileReader : public tinyobj::MaterialFileReader {
public:
    CustomMaterialFileReader(const std::string& baseFolder, bool restrict)
        : tinyobj::MaterialFileReader(baseFolder), baseFolder_(baseFolder), restrict_(restrict)
    {
    }

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* materialMap, std::string* warn, std::string* err) override
    {
        // An absolute name is used as it stands; any other is relative to the OBJ file's folder.
        const bool absolute = std::filesystem::path(name).has_root_directory();
        const std::string written = resolveBackslashPath(absolute ? std::string() : baseFolder_, name);
        std::string path = absolute ? written : baseFolder_ + written;
        if (restrict_) {
            std::string checked;
            // A refused library is named as the mtllib statement wrote it.
            if (!isPathInsideBase(baseFolder_.empty() ? std::string(".") : baseFolder_, written, checked, &name))
                return false;
            path = checked;
        }
        std::string text;
        std::string error;
        if (!readInputText(path, text, error) && error != "empty file") {
            if (warn)
                *warn += "Material file [ " + name + " ] not found in a path : " + baseFolder_ + "\n";
            return false;
        }
        const std::size_t first = materials->size();
        std::vector<ObjMaterialPresence> blocks = scanMaterialPresence(text);
        std::istringstream stream(text);
        std::string mtlWarnings;
        tinyobj::LoadMtl(materialMap, materials, &stream, &mtlWarnings, err);
        if (warn)
            *warn += mtlWarnings;
        presence_.resize(first);
        presence_.insert(presence_.end(), blocks.begin(), blocks.end());
        presence_.resize(materials->size());
        // Textures the library names are looked up beside it first.
        const std::size_t slash = written.find_last_of('/');
        folders_.resize(first);
        folders_.resize(materials->size(), slash == std::string::npos ? std::string() : written.substr(0, slash + 1));
        return true;
    }

    // The presence flags of every parsed material, by material index.
    std::vector<ObjMaterialPresence> takePresence(std::size_t materialCount)
    {
        presence_.resize(materialCount);
        return std::move(presence_);
    }

    // The folder of the library that defined each material, as its mtllib named it (relative
    // to the OBJ file's folder, or absolute), by material index.
    std::vector<std::string> takeFolders(std::size_t materialCount)
    {
        folders_.resize(materialCount);
        return std::move(folders_);
    }

private:
    std::string baseFolder_;
    bool restrict_;
    std::vector<ObjMaterialPresence> presence_;
    std::vector<std::string> folders_;
};

// What the parser made of one OBJ file and its material libraries.
struct ObjParse {
    tinyobj::attrib_t attributes;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    // One entry per material.
    std::vector<ObjMaterialPresence> presence;
    // One entry per material: the folder of its library (see takeFolders).
    std::vector<std::string> materialFolders;
    // The faces whose corner count the parser's record cannot hold, in file order.
    std::vector<ObjLargeFace> largeFaces;
    // The parser's warnings, then its errors.
    std::string messages;
};

using ObjFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The bytes of an opened file, read in blocks, for the parser: the file is never held in
// memory whole.
class ObjFileBuffer : public std::streambuf {
public:
    // Reads at most limit bytes: the file's size when it was opened.
    ObjFileBuffer(std::FILE* file, std::uint64_t limit) : file_(file), left_(limit), block_(kBlockBytes) {}

    std::uint64_t bytesRead() const { return bytesRead_; }
    bool failed() const { return failed_; }

    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const std::size_t read =
            left_ == 0 ? 0 : std::fread(block_.data(), 1, std::min<std::uint64_t>(block_.size(), left_), file_);
        left_ -= read;
        if (read == 0) {
            failed_ = failed_ || std::ferror(file_) != 0;
            return traits_type::eof();
        }
        bytesRead_ += read;
        setg(block_.data(), block_.data(), block_.data() + read);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::FILE* file_;
    std::uint64_t left_;
    std::vector<char> block_;
    std::uint64_t bytesRead_ = 0;
    bool failed_ = false;
};

// Whether the lines may hold an mtllib statement with a backslash, which the parser needs
// rewritten (see keepMtllibBackslashes).
bool mayNeedMtllibRewrite(std::string_view lines)
{
    return lines.find('\\') != std::string_view::npos && lines.find("mtllib") != std::string_view::npos;
}

// The face scan over the first size bytes of the file, in blocks of whole lines. False on a
// parse error (the message appended) or a read error (failed set); bytes is the count read,
// rewrite tells whether an mtllib statement may need its backslashes kept.
bool scanObjFile(std::FILE* file, std::uint64_t size, ObjFaceScan& scan, std::string& messages, std::uint64_t& bytes,
                 bool& rewrite, bool& failed)
{
    std::vector<char> block;
    std::size_t pending = 0; // the bytes of an unfinished line kept at the start of block
    bytes = 0;
    rewrite = false;
    failed = false;
    for (;;) {
        block.resize(pending + ObjFileBuffer::kBlockBytes);
        const std::size_t read =
            bytes >= size ? 0
                          : std::fread(block.data() + pending, 1,
                                       std::min<std::uint64_t>(ObjFileBuffer::kBlockBytes, size - bytes), file);
        bytes += read;
        const std::size_t filled = pending + read;
        if (read == 0) {
            failed = std::ferror(file) != 0;
            if (failed)
                return false;
            const std::string_view rest(block.data(), filled);
            rewrite = rewrite || mayNeedMtllibRewrite(rest);
            return scanObjFaces(rest, scan, messages);
        }
        // Whole lines only: up to the last line end, where a "\r" that ends the data may be
        // the first half of a "\r\n" pair and waits for the next read.
        const std::string_view data(block.data(), filled);
        std::size_t lastEnd = data.find_last_of("\r\n");
        if (lastEnd == filled - 1 && data[lastEnd] == '\r')
            lastEnd = lastEnd == 0 ? std::string_view::npos : data.find_last_of("\r\n", lastEnd - 1);
        if (lastEnd == std::string_view::npos) {
            pending = filled;
            continue;
        }
        const std::string_view lines = data.substr(0, lastEnd + 1);
        rewrite = rewrite || mayNeedMtllibRewrite(lines);
        if (!scanObjFaces(lines, scan, messages))
            return false;
        pending = filled - lines.size();
        std::memmove(block.data(), block.data() + lines.size(), pending);
    }
}

bool parseObjStream(ObjParse& parse, std::istream& stream, const std::string& baseFolder)
{
    CustomMaterialFileReader reader(baseFolder, settings::systemSettings().restrictToSubfolders.value);
    std::string warnings;
    std::string errors;
    // Polygons are split by triangulatePolygon, not by the parser.
    const bool ok = tinyobj::LoadObj(&parse.attributes, &parse.shapes, &parse.materials, &warnings, &errors, &stream,
                                     &reader, /*triangulate*/ false, /*default_vcols_fallback*/ false);
    parse.presence = reader.takePresence(parse.materials.size());
    parse.materialFolders = reader.takeFolders(parse.materials.size());
    parse.messages = warnings + errors;
    return ok;
}

// The parse of a file whose mtllib statements need rewriting: the whole text in memory.
bool loadObjText(ObjParse& parse, const std::string& path, const std::string& baseFolder)
{
    std::string text;
    std::string error;
    if (!readInputText(path, text, error) && error != "empty file") {
        parse.messages = "Cannot open file [" + path + "]\n";
        return false;
    }
    ObjFaceScan scan;
    if (!scanObjFaces(text, scan, parse.messages))
        return false;
    parse.largeFaces = std::move(scan.largeFaces);
    keepMtllibBackslashes(text);
    std::istringstream stream(std::move(text));
    return parseObjStream(parse, stream, baseFolder);
}

bool loadObjFile(ObjParse& parse, const std::string& path, const std::string& baseFolder)
{
    const std::string cannotOpen = "Cannot open file [" + path + "]\n";
    std::string error;
    ObjFile file(openInputFile(path, error), &std::fclose);
    if (!file) {
        parse.messages = cannotOpen;
        return false;
    }
    // The file is read twice, scan and parse, in blocks; both reads must see all of it.
    struct stat facts {};
    if (fstat(fileno(file.get()), &facts) != 0) {
        parse.messages = cannotOpen;
        return false;
    }
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    ObjFaceScan scan;
    std::uint64_t scanned = 0;
    bool rewrite = false;
    bool failed = false;
    if (!scanObjFile(file.get(), size, scan, parse.messages, scanned, rewrite, failed)) {
        if (failed)
            parse.messages = cannotOpen;
        return false;
    }
    if (scanned != size) {
        // The file shrank or could not be read to its end: its contents are not whole.
        parse.messages = cannotOpen;
        return false;
    }
    if (rewrite) {
        file.reset();
        return loadObjText(parse, path, baseFolder);
    }
    parse.largeFaces = std::move(scan.largeFaces);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        parse.messages = cannotOpen;
        return false;
    }
    ObjFileBuffer buffer(file.get(), size);
    std::istream stream(&buffer);
    const bool ok = parseObjStream(parse, stream, baseFolder);
    // A parse that stops at a bad statement has not read the rest, and says why itself; one
    // that ends without reading every byte met a read error or a file that shrank.
    if (buffer.failed() || (ok && buffer.bytesRead() != size)) {
        parse.messages = cannotOpen;
        return false;
    }
    return ok;
}

// ---- shapes to meshes ----

// The colours as four values per vertex, or empty when the file's colours do not cover
// every vertex.
std::vector<double> rgbaColors(const tinyobj::attrib_t& attributes)
{
    const std::size_t vertices = attributes.vertices.size() / 3;
    const std::vector<double>& colors = attributes.colors;
    if (vertices == 0 || colors.empty())
        return {};
    if (colors.size() / 4 == vertices) {
        infoStream(4) << "Loading RGBA colors." << std::endl;
        return std::vector<double>(colors.begin(), colors.begin() + 4 * vertices);
    }
    if (colors.size() / 3 == vertices) {
        infoStream(4) << "Loading RGB colors." << std::endl;
        std::vector<double> rgba;
        rgba.reserve(4 * vertices);
        for (std::size_t i = 0; i < vertices; ++i) {
            rgba.insert(rgba.end(), colors.begin() + 3 * i, colors.begin() + 3 * i + 3);
            rgba.push_back(1.0);
        }
        return rgba;
    }
    return {};
}

// Shapes are often unnamed, so the message also counts them (from 1, in file order).
bool badIndex(const tinyobj::shape_t& shape, std::size_t number, const char* what)
{
    errorStream(1) << "OBJ shape '" << shape.name << "' has a face that refers to a " << what
                   << " beyond the file's list (shape " << number << " of the file)." << std::endl;
    return false;
}

// The triangles of one shape's faces, as the places of their corners in the shape's index
// list and one material id per triangle. When every face is a triangle the corners keep
// their order and cornerPlaces stays empty. The parser records a face's corner count in one
// byte, so the counts of the scan stand in for those that wrapped; faces are numbered from
// nextFace on, the large faces taken from nextLarge on. False when a corner names no vertex
// of the file (or the counts do not add up).
bool triangulateObjShape(const tinyobj::shape_t& shape, const std::vector<double>& positions,
                         const std::vector<ObjLargeFace>& largeFaces, std::size_t& nextFace, std::size_t& nextLarge,
                         std::vector<std::uint32_t>& cornerPlaces, std::vector<int>& ids)
{
    const tinyobj::mesh_t& source = shape.mesh;
    const std::size_t vertexCount = positions.size() / 3;
    std::vector<std::array<double, 3>> polygon;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    bool split = false;
    std::size_t first = 0;
    for (std::size_t f = 0; f < source.num_face_vertices.size(); ++f, ++nextFace) {
        const std::size_t recorded = source.num_face_vertices[f];
        while (nextLarge < largeFaces.size() && largeFaces[nextLarge].face < nextFace)
            ++nextLarge;
        const bool large = nextLarge < largeFaces.size() && largeFaces[nextLarge].face == nextFace &&
                           largeFaces[nextLarge].corners % 256 == recorded;
        const std::size_t n = large ? largeFaces[nextLarge].corners : recorded;
        if (n > source.indices.size() - first)
            return false;
        const int id = f < source.material_ids.size() ? source.material_ids[f] : -1;
        for (std::size_t k = 0; k < n; ++k) {
            const int vertex = source.indices[first + k].vertex_index;
            if (vertex < 0 || static_cast<std::size_t>(vertex) >= vertexCount)
                return false;
        }
        if (n == 3) {
            // Most faces are triangles already: no split, no allocation.
            if (split)
                cornerPlaces.insert(cornerPlaces.end(),
                                    {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + 1),
                                     static_cast<std::uint32_t>(first + 2)});
            ids.push_back(id);
            first += n;
            continue;
        }
        if (!split) {
            // The first face that is not a triangle: the places so far are the plain order.
            split = true;
            cornerPlaces.resize(first);
            for (std::size_t c = 0; c < first; ++c)
                cornerPlaces[c] = static_cast<std::uint32_t>(c);
        }
        polygon.clear();
        for (std::size_t k = 0; k < n; ++k) {
            const double* p = positions.data() + 3 * static_cast<std::size_t>(source.indices[first + k].vertex_index);
            polygon.push_back({p[0], p[1], p[2]});
        }
        triangles.clear();
        qvn::triangulatePolygon(polygon, triangles);
        for (const std::array<std::uint32_t, 3>& triangle : triangles) {
            for (std::uint32_t corner : triangle)
                cornerPlaces.push_back(static_cast<std::uint32_t>(first + corner));
            ids.push_back(id);
        }
        first += n;
    }
    return first == source.indices.size();
}

void loadObjVertexColors(Mesh& mesh, const std::vector<double>& rgba, ObjRenumberTable& table)
{
    if (rgba.empty())
        return;
    qvn::UIntVector indices;
    indices.assign(mesh.positionIndices);
    compactAttribute(indices, mesh.colors, 4, rgba, table);
}

bool convertObjShapes(ObjParse& parse, Asset& asset, bool& needsDefaultMaterial)
{
    const tinyobj::attrib_t& attributes = parse.attributes;
    const std::size_t vertexCount = attributes.vertices.size() / 3;
    const std::size_t normalCount = attributes.normals.size() / 3;
    const std::size_t uvCount = attributes.texcoords.size() / 2;
    const bool hasNormals = normalCount > 0;
    const bool hasUvs = uvCount > 0;
    const std::int32_t materialCount = static_cast<std::int32_t>(parse.materials.size());

    asset.clearMeshAttributes(true, 1, true);
    asset.meshes.clear();
    needsDefaultMaterial = false;

    ObjRenumberTable table(std::max({vertexCount, normalCount, uvCount}));
    const std::vector<double> rgba = rgbaColors(attributes);
    std::size_t incompleteNormals = 0;

    std::size_t nextFace = 0;
    std::size_t nextLarge = 0;
    std::vector<std::uint32_t> cornerPlaces;
    std::vector<int> ids;
    for (tinyobj::shape_t& shape : parse.shapes) {
        cornerPlaces.clear();
        ids.clear();
        if (!triangulateObjShape(shape, attributes.vertices, parse.largeFaces, nextFace, nextLarge, cornerPlaces, ids))
            return badIndex(shape, asset.meshes.size() + 1, "vertex");
        const std::vector<tinyobj::index_t>& shapeIndices = shape.mesh.indices;
        const std::size_t cornerCount = cornerPlaces.empty() ? shapeIndices.size() : cornerPlaces.size();
        const std::size_t triangles = cornerCount / 3;

        auto mesh = std::make_shared<Mesh>();
        const std::int32_t meshIndex = static_cast<std::int32_t>(asset.meshes.size());
        asset.meshes.push_back(mesh);
        if (hasUvs)
            mesh->addUvSet();

        Node node;
        node.name = shape.name;
        node.mesh = meshIndex;
        asset.rootNode.children.push_back(std::move(node));

        const int firstId = ids.empty() ? -1 : ids.front();
        const bool mixed = std::any_of(ids.begin(), ids.end(), [&](int id) { return id != firstId; });
        mesh->materialIndex = firstId;

        qvn::UIntVector* uvIndices = hasUvs ? mesh->getUvIndexSet(0) : nullptr;
        mesh->positionIndices.reserve(cornerCount);
        mesh->normalIndices.reserve(cornerCount);
        if (uvIndices)
            uvIndices->reserve(cornerCount);
        if (mixed)
            mesh->triangleMaterials.reserve(triangles);
        bool normalMissing = false;
        for (std::size_t c = 0; c < cornerCount; ++c) {
            const tinyobj::index_t& corner = shapeIndices[cornerPlaces.empty() ? c : cornerPlaces[c]];
            if (corner.vertex_index < 0 || static_cast<std::size_t>(corner.vertex_index) >= vertexCount)
                return badIndex(shape, asset.meshes.size(), "vertex");
            mesh->positionIndices.pushBack(static_cast<std::uint32_t>(corner.vertex_index));
            if (corner.normal_index == -1) {
                normalMissing = true;
            } else if (corner.normal_index < 0 || static_cast<std::size_t>(corner.normal_index) >= normalCount) {
                return badIndex(shape, asset.meshes.size(), "normal");
            } else {
                mesh->normalIndices.pushBack(static_cast<std::uint32_t>(corner.normal_index));
            }
            if (uvIndices) {
                // A corner without a texture coordinate uses the file's first one.
                const int uv = corner.texcoord_index == -1 ? 0 : corner.texcoord_index;
                if (uv < 0 || static_cast<std::size_t>(uv) >= uvCount)
                    return badIndex(shape, asset.meshes.size(), "texture coordinate");
                uvIndices->pushBack(static_cast<std::uint32_t>(uv));
            }
            if (mixed && c % 3 == 0) {
                const std::size_t t = c / 3;
                const int id = t < ids.size() ? ids[t] : -1;
                mesh->triangleMaterials.pushBack(static_cast<std::uint32_t>(std::max(id, 0)));
            }
        }

        if (normalMissing) {
            mesh->normalIndices.clear();
            if (hasNormals)
                ++incompleteNormals;
        }
        // Colours follow the positions, so they are taken before the positions are renumbered.
        loadObjVertexColors(*mesh, rgba, table);
        compactAttribute(mesh->positionIndices, mesh->ownPositions(), 3, attributes.vertices, table);
        if (!normalMissing && hasNormals)
            compactAttribute(mesh->normalIndices, mesh->normals, 3, attributes.normals, table);
        if (uvIndices)
            compactAttribute(*uvIndices, *mesh->getUvSet(0), 2, attributes.texcoords, table);
        mesh->removeUnusedVertices();
        if (mesh->materialIndex < 0 && mesh->triangleMaterials.empty()) {
            // The default material's group comes after the parsed materials.
            mesh->materialIndex = materialCount;
            needsDefaultMaterial = true;
        }
        if (normalMissing)
            mesh->computeFaceNormals();
        // The parser's copy of the shape is not needed any more.
        shape.mesh = tinyobj::mesh_t();
    }
    parse.attributes = tinyobj::attrib_t();
    if (incompleteNormals > 0)
        warningStream(2) << incompleteNormals
                         << " meshes had incomplete normals, normals have been re-computed for them." << std::endl;
    return true;
}

// ---- materials ----

// Whether the text names a texture file: its last "." is followed by exactly three or four
// characters.
bool looksLikeTextureFile(const std::string& text)
{
    const std::size_t dot = text.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::size_t tail = text.size() - dot - 1;
    return tail == 3 || tail == 4;
}

// The glossiness of a "gloss" statement: a number at the start of the text (leading blanks
// skipped, anything after it ignored).
std::optional<double> parseGlossiness(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return value;
}

// The texture of a statement, loaded relative to the base folder; empty when the statement
// names none or the image cannot be had.
std::shared_ptr<qvnmat::Texture> loadTexture(const std::string& name, image::TextureImportContext& context,
                                             bool dropOpaqueAlpha = false)
{
    if (name.empty())
        return nullptr;
    return image::registerImportedTexture(name, context, dropOpaqueAlpha);
}

// A texture on a single-value slot: a one-channel image directly, otherwise its red channel.
void setScalarTexture(qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot,
                      const std::shared_ptr<qvnmat::Texture>& texture, image::TextureImportContext& context)
{
    if (!texture)
        return;
    if (texture->image && texture->image->getChannelCount() == 1)
        material.setTexture(slot, texture);
    else
        material.setTextureChannel(texture, 0, slot, true, &context);
}

void applyObjMaterialTextures(qvnmat::SlotMaterial& material, const tinyobj::material_t& source,
                              const ObjMaterialPresence& presence, image::TextureImportContext& context,
                              bool specularGlossiness)
{
    using namespace qvnmat;
    const AttributeSlot colorSlot = specularGlossiness ? Diffuse : BaseColor;
    if (auto texture = loadTexture(source.diffuse_texname, context, true))
        material.setTexture(colorSlot, texture);
    const std::string& normalName = !source.normal_texname.empty() ? source.normal_texname : source.bump_texname;
    if (auto texture = loadTexture(normalName, context))
        material.setTexture(TSNormal, texture);
    if (auto texture = loadTexture(source.emissive_texname, context)) {
        material.setTexture(Emissive, texture);
        if (!presence.ke) {
            const MaterialValue* emissive = material.getValue(Emissive);
            material.setValue(Emissive, MaterialValue(1.0, 1.0, 1.0, emissive ? (*emissive)[3] : 0.0));
        }
    }
    if (!specularGlossiness) {
        if (!source.roughness_texname.empty() && source.roughness_texname == source.metallic_texname) {
            if (auto texture = loadTexture(source.roughness_texname, context))
                material.setPackedTexture(MetallicRoughness, texture, &context);
        } else {
            setScalarTexture(material, Roughness, loadTexture(source.roughness_texname, context), context);
            setScalarTexture(material, Metallic, loadTexture(source.metallic_texname, context), context);
        }
    } else if (auto texture = loadTexture(source.specular_texname, context)) {
        material.setTexture(Specular, texture);
    }
}

void applyObjExtraTextures(qvnmat::SlotMaterial& material, const tinyobj::material_t& source,
                           image::TextureImportContext& context, bool specularGlossiness)
{
    using namespace qvnmat;
    const std::pair<const char*, const std::string*> named[] = {
        {"map_Ns", &source.specular_highlight_texname},
        {"disp", &source.displacement_texname},
        {"map_d", &source.alpha_texname},
        {"refl", &source.reflection_texname},
        {"map_Ps", &source.sheen_texname},
        {"map_Ka", &source.ambient_texname},
    };
    for (const auto& [key, name] : named)
        if (auto texture = loadTexture(*name, context))
            material.setNamedTexture(key, texture);

    for (const auto& [key, value] : source.unknown_parameter) {
        if (!looksLikeTextureFile(value))
            continue;
        const std::shared_ptr<Texture> texture = loadTexture(value, context);
        if (!texture)
            continue;
        if (key == "occlusion" || key == "map_ao")
            material.setTexture(Occlusion, texture);
        else if (specularGlossiness && key == "map_gloss")
            material.setTextureChannel(texture, 0, Glossiness, true, &context);
        else if (specularGlossiness && key == "map_Kn")
            material.setTexture(TSNormal, texture);
        else
            material.setNamedTexture(key, texture);
    }
}

void convertObjMaterial(qvnmat::SlotMaterial& material, const tinyobj::material_t& source,
                        const ObjMaterialPresence& presence, image::TextureImportContext& context)
{
    using namespace qvnmat;
    const auto& extra = source.unknown_parameter;
    const bool specularGlossiness =
        (extra.count("map_gloss") > 0 || extra.count("gloss") > 0) &&
        !(presence.pm || presence.pr || !source.metallic_texname.empty() || !source.roughness_texname.empty());
    const AttributeSlot colorSlot = specularGlossiness ? Diffuse : BaseColor;

    // d and Tr are both opacity (1 opaque); the parser stores Tr as 1 - Tr.
    const double opacity = presence.d ? source.dissolve : presence.tr ? 1.0 - source.dissolve : 1.0;
    if (presence.kd)
        material.setValue(colorSlot, MaterialValue(source.diffuse[0], source.diffuse[1], source.diffuse[2], opacity));
    else if (opacity != 1.0)
        material.setValue(BaseColor, MaterialValue(1.0, 1.0, 1.0, opacity));
    if (presence.ke)
        material.setValue(Emissive, MaterialValue(source.emission[0], source.emission[1], source.emission[2], 0.0));

    if (specularGlossiness) {
        if (presence.ks)
            material.setValue(Specular, MaterialValue(source.specular[0], source.specular[1], source.specular[2], 0.0));
        if (const auto gloss = extra.find("gloss"); gloss != extra.end()) {
            if (const std::optional<double> value = parseGlossiness(gloss->second))
                material.setValue(Glossiness, MaterialValue(*value, 0.0, 0.0, 0.0));
            else
                errorStream(1) << "Could not parse glossiness value '" << gloss->second << "'" << std::endl;
        }
    } else {
        if (presence.pm)
            material.setValue(Metallic, MaterialValue(source.metallic, 0.0, 0.0, 0.0));
        if (presence.pr)
            material.setValue(Roughness, MaterialValue(source.roughness, 0.0, 0.0, 0.0));
    }

    applyObjMaterialTextures(material, source, presence, context, specularGlossiness);
    applyObjExtraTextures(material, source, context, specularGlossiness);

    if (const std::shared_ptr<Texture> color = material.getTexture(colorSlot)) {
        const MaterialValue* value = material.getValue(colorSlot);
        const bool imageHasAlpha = color->image && color->image->hasAlpha(true);
        if (value && !imageHasAlpha && (*value)[3] != 1.0)
            material.setValue(colorSlot, MaterialValue(1.0, 1.0, 1.0, (*value)[3]));
        else
            material.removeValue(colorSlot);
    }
    if (material.removeFlatNormalMaps())
        warningStream(2) << "Ignoring unsupported bump texture in material '" << source.name << "'." << std::endl;
}

// The texture name of an MTL statement as the texture context takes it (relative to the OBJ
// file's folder, or absolute): an absolute name as it stands; a relative one beside the
// library that names it when it is there, else in the OBJ file's folder; each with the
// backslash fall-back for names written on Windows.
std::string resolveObjTextureName(const std::string& name, const std::string& libraryFolder,
                                  const std::string& baseFolder)
{
    if (name.empty())
        return name;
    if (std::filesystem::path(name).has_root_directory())
        return resolveBackslashPath(std::string(), name);
    if (!libraryFolder.empty()) {
        const bool absolute = std::filesystem::path(libraryFolder).has_root_directory();
        const std::string folder = (absolute ? std::string() : baseFolder) + libraryFolder;
        const std::string beside = resolveBackslashPath(folder, name);
        std::error_code failure;
        if (std::filesystem::exists(folder + beside, failure))
            return libraryFolder + beside;
    }
    return resolveBackslashPath(baseFolder, name);
}

// A copy of the material with every texture name resolved by resolveObjTextureName.
tinyobj::material_t withResolvedTextureNames(const tinyobj::material_t& source, const std::string& libraryFolder,
                                             const std::string& baseFolder)
{
    tinyobj::material_t resolved = source;
    std::string* names[] = {&resolved.diffuse_texname,      &resolved.normal_texname,
                            &resolved.bump_texname,         &resolved.emissive_texname,
                            &resolved.roughness_texname,    &resolved.metallic_texname,
                            &resolved.specular_texname,     &resolved.specular_highlight_texname,
                            &resolved.displacement_texname, &resolved.alpha_texname,
                            &resolved.reflection_texname,   &resolved.sheen_texname,
                            &resolved.ambient_texname};
    for (std::string* name : names)
        *name = resolveObjTextureName(*name, libraryFolder, baseFolder);
    for (auto& [key, value] : resolved.unknown_parameter)
        if (looksLikeTextureFile(value))
            value = resolveObjTextureName(value, libraryFolder, baseFolder);
    return resolved;
}

void convertObjMaterials(const ObjParse& parse, Asset& asset, const std::string& baseFolder, bool needsDefaultMaterial)
{
    image::TextureImportContext context(baseFolder);
    asset.materialGroups.clear();
    for (std::size_t i = 0; i < parse.materials.size(); ++i) {
        const std::string& libraryFolder = i < parse.materialFolders.size() ? parse.materialFolders[i] : std::string();
        const tinyobj::material_t source = withResolvedTextureNames(parse.materials[i], libraryFolder, baseFolder);
        std::shared_ptr<qvnmat::MaterialGroup> group = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
        asset.addMaterialGroup(group);
        const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group);
        material->setName(source.name);
        const ObjMaterialPresence presence = i < parse.presence.size() ? parse.presence[i] : ObjMaterialPresence{};
        convertObjMaterial(*material, source, presence, context);
    }
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        for (const std::shared_ptr<qvnmat::IMaterial>& material : group->getMaterials())
            if (auto slots = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material))
                slots->splitOpacityFromBaseColor(&context, true);
    }
    if (needsDefaultMaterial)
        asset.addMaterialGroup(qvnmat::createNamedMaterial(qvnmat::GLTFKind));
}

bool convertObjToAsset(ObjParse& parse, Asset& asset, const std::string& baseFolder)
{
    bool needsDefaultMaterial = false;
    if (!convertObjShapes(parse, asset, needsDefaultMaterial))
        return false;
    convertObjMaterials(parse, asset, baseFolder, needsDefaultMaterial);
    return true;
}

} // namespace

bool importObj(const std::string& path, Asset& asset)
{
    // Material libraries and textures are named relative to the OBJ file's folder.
    const std::size_t slash = path.find_last_of('/');
    const std::string baseFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

    ObjParse parse;
    if (!loadObjFile(parse, path, baseFolder)) {
        errorStream(1) << "Cannot load OBJ: " << parse.messages << std::endl;
        return false;
    }
    if (!parse.messages.empty())
        warningStream(2) << objLoaderWarningText(parse.messages) << std::endl;
    return convertObjToAsset(parse, asset, baseFolder);
}

} // namespace qvnx
