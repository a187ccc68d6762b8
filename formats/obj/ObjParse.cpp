// Parsing an OBJ file and its material libraries: the face scan over the file's parts, then
// the parser's callbacks straight into the reader's arrays, or the whole-file parse where the
// file needs it.

#define TINYOBJLOADER_USE_DOUBLE
#include <tiny_obj_loader.h>

#include "formats/obj/ObjReading.h"

#include "core/Files.h"
#include "core/ReadLosses.h"
#include "settings/RootSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(tinyobj::real_t) == 8, "the OBJ parser must read numbers in double precision");

namespace qvnx {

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
            // Its materials are lost: the refusal (named by the check) fails the import.
            if (!isPathInsideBase(baseFolder_.empty() ? std::string(".") : baseFolder_, written, checked, &name)) {
                qvn::countLoss();
                return false;
            }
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
        // The whole-file parse looks a usemtl name up as one word: a rewritten file gives a
        // name with blanks in the one-word form.
        for (std::size_t i = first; i < materials->size(); ++i)
            if ((*materials)[i].name.find_first_of(" \t") != std::string::npos)
                materialMap->emplace(objNameAsOneWord((*materials)[i].name), static_cast<int>(i));
        if (warn)
            *warn += mtlWarnings;
        presence_.resize(first);
        presence_.insert(presence_.end(), blocks.begin(), blocks.end());
        presence_.resize(materials->size());
        // Textures the library names are looked up beside it first.
        const std::size_t slash = written.find_last_of('/');
        folders_.resize(first);
        folders_.resize(materials->size(), slash == std::string::npos ? std::string() : written.substr(0, slash + 1));
        // The callback parse keeps its materials to itself: the reader keeps a copy.
        materials_ = *materials;
        materialMap_ = materialMap;
        return true;
    }

    // The material of a usemtl name during the parse, or -1.
    int materialNamed(const std::string& name) const
    {
        if (!materialMap_)
            return -1;
        const auto found = materialMap_->find(name);
        return found == materialMap_->end() ? -1 : found->second;
    }

    // The materials the libraries gave, for the callback parse.
    std::vector<tinyobj::material_t> takeMaterials() { return std::move(materials_); }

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
    std::vector<tinyobj::material_t> materials_;
    const std::map<std::string, int>* materialMap_ = nullptr;
};

using ObjFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Whether the lines may hold an mtllib statement with a backslash, which the parser needs
// rewritten (see keepMtllibBackslashes).
bool mayNeedMtllibRewrite(std::string_view lines)
{
    return lines.find('\\') != std::string_view::npos && lines.find("mtllib") != std::string_view::npos;
}

// Reads up to count bytes at the offset; the count read, or -1 on a read error.
std::int64_t readAt(int descriptor, char* target, std::size_t count, std::uint64_t offset)
{
    ssize_t read = 0;
    do
        read = pread(descriptor, target, count, static_cast<off_t>(offset));
    while (read < 0 && errno == EINTR);
    return read;
}

// What the scan of one part of the file found, and how it ended.
struct PartScan {
    ObjFaceScan scan;
    std::string messages;
    bool parsed = true;  // false: a parse error, its message in messages
    bool failed = false; // a read error, or fewer bytes than the part holds
    bool rewrite = false;
};

// The face scan over the bytes from begin to end (whole lines) of the file, in blocks of
// whole lines. rewrite tells whether an mtllib statement may need its backslashes kept.
void scanObjPart(int descriptor, std::uint64_t begin, std::uint64_t end, PartScan& part)
{
    std::vector<char> block;
    std::size_t pending = 0; // the bytes of an unfinished line kept at the start of block
    std::uint64_t next = begin;
    for (;;) {
        block.resize(pending + ObjFileBuffer::kBlockBytes);
        const std::int64_t read = next >= end
                                      ? 0
                                      : readAt(descriptor, block.data() + pending,
                                               std::min<std::uint64_t>(ObjFileBuffer::kBlockBytes, end - next), next);
        if (read < 0 || (read == 0 && next < end)) {
            part.failed = true;
            return;
        }
        next += static_cast<std::uint64_t>(read);
        const std::size_t filled = pending + static_cast<std::size_t>(read);
        if (read == 0) {
            const std::string_view rest(block.data(), filled);
            part.rewrite = part.rewrite || mayNeedMtllibRewrite(rest);
            part.parsed = scanObjFaces(rest, part.scan, part.messages);
            return;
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
        part.rewrite = part.rewrite || mayNeedMtllibRewrite(lines);
        if (!scanObjFaces(lines, part.scan, part.messages)) {
            part.parsed = false;
            return;
        }
        pending = filled - lines.size();
        std::memmove(block.data(), block.data() + lines.size(), pending);
    }
}

// Where the file is cut into parts of about partBytes each: every part after the first
// starts right after a line feed, the first at or past its nominal offset. Empty when a
// read fails.
std::optional<std::vector<std::uint64_t>> objPartStarts(int descriptor, std::uint64_t size, std::uint64_t partBytes)
{
    std::vector<std::uint64_t> starts{0};
    if (partBytes == 0)
        return starts;
    std::vector<char> probe(std::size_t{1} << 16);
    for (std::uint64_t nominal = partBytes; nominal < size; nominal += partBytes) {
        // The first line feed at or after nominal - 1, so that a part may start at nominal itself.
        std::uint64_t at = std::max(nominal - 1, starts.back());
        std::uint64_t found = size;
        while (at < size && found == size) {
            const std::int64_t read = readAt(descriptor, probe.data(), probe.size(), at);
            if (read <= 0)
                return std::nullopt;
            if (const void* feed = std::memchr(probe.data(), '\n', static_cast<std::size_t>(read)))
                found = at + static_cast<std::uint64_t>(static_cast<const char*>(feed) - probe.data());
            at += static_cast<std::uint64_t>(read);
        }
        if (found + 1 >= size)
            break;
        if (found + 1 > starts.back())
            starts.push_back(found + 1);
        nominal = std::max(nominal, found + 1);
    }
    return starts;
}

// Adds a part's scan, made from the part's start, to the scan of the parts before it.
void appendPartScan(ObjFaceScan& scan, ObjFaceScan& part, std::uint64_t begin, bool first)
{
    if (!first)
        scan.chunks.push_back({begin, scan.counts});
    for (const ObjLargeFace& large : part.largeFaces)
        scan.largeFaces.push_back({scan.faces + large.face, large.corners});
    for (const std::size_t faces : part.statementFaces)
        scan.statementFaces.push_back(scan.counts.faces + faces);
    scan.statements += part.statements;
    if (scan.unknownLines == 0 && part.unknownLines > 0)
        scan.firstUnknownLine = scan.lineNumber + part.firstUnknownLine;
    scan.unknownLines += part.unknownLines;
    if (scan.smallFaces == 0 && part.smallFaces > 0)
        scan.firstSmallFace = scan.lineNumber + part.firstSmallFace;
    scan.smallFaces += part.smallFaces;
    scan.lineNumber += part.lineNumber;
    scan.faces += part.faces;
    scan.counts.positions += part.counts.positions;
    scan.counts.normals += part.counts.normals;
    scan.counts.texcoords += part.counts.texcoords;
    scan.counts.faces += part.counts.faces;
    scan.counts.corners += part.counts.corners;
    scan.callbacksExact = scan.callbacksExact && part.callbacksExact;
    scan.texcoordIndices = scan.texcoordIndices || part.texcoordIndices;
    scan.normalIndices = scan.normalIndices || part.normalIndices;
    scan.polygons = scan.polygons || part.polygons;
    scan.needsTextRewrite = scan.needsTextRewrite || part.needsTextRewrite;
    if (!scan.firstVertexSeen && part.firstVertexSeen) {
        scan.firstVertexSeen = true;
        scan.firstVertexHasMore = part.firstVertexHasMore;
    }
}

// The face scan over the file (size bytes long), in parts of about partBytes scanned on the
// worker threads and joined in file order. False on a parse error (its message, with the
// line number in the whole file, appended) or a read error (failed set); rewrite tells
// whether an mtllib statement may need its backslashes kept.
bool scanObjFile(int descriptor, std::uint64_t size, std::uint64_t partBytes, ObjFaceScan& scan, std::string& messages,
                 bool& rewrite, bool& failed)
{
    rewrite = false;
    failed = false;
    const std::optional<std::vector<std::uint64_t>> starts = objPartStarts(descriptor, size, partBytes);
    if (!starts) {
        failed = true;
        return false;
    }
    const std::size_t count = starts->size();
    std::vector<PartScan> parts(count);
    auto endOf = [&](std::size_t i) { return i + 1 < count ? (*starts)[i + 1] : size; };
    for (PartScan& part : parts)
        part.scan.callbacksExact = scan.callbacksExact;
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) {
        const auto p = static_cast<std::size_t>(i);
        scanObjPart(descriptor, (*starts)[p], endOf(p), parts[p]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        PartScan& part = parts[i];
        if (part.failed) {
            failed = true;
            return false;
        }
        if (!part.parsed) {
            // Again from the lines before it, for the line number of the message.
            PartScan again;
            again.scan.lineNumber = scan.lineNumber;
            again.scan.callbacksExact = false;
            scanObjPart(descriptor, (*starts)[i], endOf(i), again);
            failed = again.failed;
            messages += again.messages;
            return false;
        }
        rewrite = rewrite || part.rewrite || part.scan.needsTextRewrite;
        appendPartScan(scan, part.scan, (*starts)[i], i == 0);
    }
    if (scan.firstVertexHasMore)
        scan.callbacksExact = false;
    return true;
}

// ---- the whole-file parse ----

// The parser's shapes as the reader's geometry. The parser records a face's corner count in
// one byte, so the counts of the scan stand in for those that wrapped: faces are numbered
// across the shapes, the large faces matched in order. Each shape's data is dropped once
// copied.
void takeParsedShapes(tinyobj::attrib_t& attributes, std::vector<tinyobj::shape_t>& shapes,
                      const std::vector<ObjLargeFace>& largeFaces, ObjGeometry& geometry)
{
    geometry.positions = std::move(attributes.vertices);
    geometry.normals = std::move(attributes.normals);
    geometry.texcoords = std::move(attributes.texcoords);
    geometry.colors = std::move(attributes.colors);
    attributes = tinyobj::attrib_t();
    std::size_t corners = 0;
    for (const tinyobj::shape_t& shape : shapes)
        corners += shape.mesh.indices.size();
    geometry.cornerPositions.reserve(corners);
    geometry.cornerNormals.reserve(corners);
    geometry.cornerTexcoords.reserve(corners);
    std::size_t nextFace = 0;
    std::size_t nextLarge = 0;
    for (tinyobj::shape_t& shape : shapes) {
        ObjShapeRange range;
        range.name = shape.name;
        range.firstFace = geometry.faceCorners.size();
        range.firstCorner = geometry.cornerPositions.size();
        for (const tinyobj::index_t& corner : shape.mesh.indices) {
            geometry.cornerPositions.push_back(corner.vertex_index);
            geometry.cornerNormals.push_back(corner.normal_index);
            geometry.cornerTexcoords.push_back(corner.texcoord_index);
        }
        const tinyobj::mesh_t& mesh = shape.mesh;
        for (std::size_t f = 0; f < mesh.num_face_vertices.size(); ++f, ++nextFace) {
            const std::size_t recorded = mesh.num_face_vertices[f];
            while (nextLarge < largeFaces.size() && largeFaces[nextLarge].face < nextFace)
                ++nextLarge;
            const bool large = nextLarge < largeFaces.size() && largeFaces[nextLarge].face == nextFace &&
                               largeFaces[nextLarge].corners % 256 == recorded;
            geometry.faceCorners.push_back(
                static_cast<std::uint32_t>(large ? largeFaces[nextLarge].corners : recorded));
            const int id = f < mesh.material_ids.size() ? mesh.material_ids[f] : -1;
            if (geometry.materialRuns.empty() || geometry.materialRuns.back().material != id)
                geometry.materialRuns.push_back({geometry.faceCorners.size() - 1, id});
        }
        range.endFace = geometry.faceCorners.size();
        range.endCorner = geometry.cornerPositions.size();
        geometry.shapes.push_back(std::move(range));
        shape = tinyobj::shape_t();
    }
}

bool parseObjStream(ObjParse& parse, std::istream& stream, const std::string& baseFolder,
                    const std::vector<ObjLargeFace>& largeFaces)
{
    CustomMaterialFileReader reader(baseFolder, settings::systemSettings().restrictToSubfolders.value);
    std::string warnings;
    std::string errors;
    tinyobj::attrib_t attributes;
    std::vector<tinyobj::shape_t> shapes;
    // Polygons are split by triangulatePolygon, not by the parser.
    const bool ok = tinyobj::LoadObj(&attributes, &shapes, &parse.materials, &warnings, &errors, &stream, &reader,
                                     /*triangulate*/ false, /*default_vcols_fallback*/ false);
    parse.presence = reader.takePresence(parse.materials.size());
    parse.materialFolders = reader.takeFolders(parse.materials.size());
    parse.messages = warnings + errors;
    if (ok)
        takeParsedShapes(attributes, shapes, largeFaces, parse.geometry);
    return ok;
}

// The parse of a file that needs rewriting (see rewriteObjText and keepMtllibBackslashes):
// the whole text in memory.
bool loadObjText(ObjParse& parse, const std::string& path, const std::string& baseFolder)
{
    std::string text;
    std::string error;
    if (!readInputText(path, text, error) && error != "empty file") {
        parse.messages = "Cannot open file [" + path + "]\n";
        return false;
    }
    rewriteObjText(text);
    ObjFaceScan scan;
    scan.callbacksExact = false;
    if (!scanObjFaces(text, scan, parse.messages))
        return false;
    keepMtllibBackslashes(text);
    std::istringstream stream(std::move(text));
    const bool ok = parseObjStream(parse, stream, baseFolder, scan.largeFaces);
    // A material the parser did not find is named as the file wrote it.
    std::replace(parse.messages.begin(), parse.messages.end(), kObjNameBlank, ' ');
    std::replace(parse.messages.begin(), parse.messages.end(), kObjNameTab, '\t');
    return ok;
}

// ---- the callback parse ----

// The usemtl, g and o statements in file order, as the whole-file parse reads them.
struct ObjStatement {
    enum Kind { usemtl, group, object } kind = usemtl;
    int material = -1;
    std::string name;
};

struct StatementParse {
    CustomMaterialFileReader* reader = nullptr;
    std::string* warnings = nullptr;
    std::vector<ObjStatement> statements;
    bool exact = true;
};

// The name of a usemtl statement: the rest of its line without the blanks around it, as
// newmtl names a material (names with blanks are common).
std::string usemtlText(const char* text)
{
    text += std::strspn(text, " \t");
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\r'))
        --length;
    return std::string(text, length);
}

void onUsemtl(void* data, const char* name, int)
{
    auto& parse = *static_cast<StatementParse*>(data);
    ObjStatement statement;
    statement.name = usemtlText(name);
    statement.material = parse.reader->materialNamed(statement.name);
    if (statement.material < 0)
        *parse.warnings += "material [ '" + statement.name + "' ] not found in .mtl\n";
    parse.statements.push_back(std::move(statement));
}

void onGroup(void* data, const char** names, int count)
{
    auto& parse = *static_cast<StatementParse*>(data);
    // A group without a name gets a warning with its line number from the whole-file parse.
    if (count <= 0)
        parse.exact = false;
    ObjStatement statement;
    statement.kind = ObjStatement::group;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            statement.name += ' ';
        statement.name += names[i];
    }
    parse.statements.push_back(std::move(statement));
}

void onObject(void* data, const char* name)
{
    auto& parse = *static_cast<StatementParse*>(data);
    ObjStatement statement;
    statement.kind = ObjStatement::object;
    statement.name = name;
    parse.statements.push_back(std::move(statement));
}

// The shapes and material runs of the statements, placed by the faces before each, as the
// whole-file parse makes them: a group or object statement ends the shape before it (kept
// when it has faces) and names the next; a usemtl statement sets the material of the faces
// after it, across shapes.
void placeStatements(const std::vector<ObjStatement>& statements, const std::vector<std::size_t>& facesBefore,
                     ObjGeometry& geometry)
{
    const std::size_t faceCount =
        geometry.faceCorners.empty() ? geometry.cornerPositions.size() / 3 : geometry.faceCorners.size();
    // The first corner of a face, walking forward.
    std::size_t face = 0;
    std::size_t corner = 0;
    auto cornerOf = [&](std::size_t target) {
        if (geometry.faceCorners.empty())
            return 3 * target;
        for (; face < target; ++face)
            corner += geometry.faceCorners[face];
        return corner;
    };
    geometry.materialRuns.push_back({0, -1});
    std::string name;
    std::size_t shapeStart = 0;
    auto endShape = [&](std::size_t end) {
        if (end > shapeStart)
            geometry.shapes.push_back({name, shapeStart, end, cornerOf(shapeStart), cornerOf(end)});
        shapeStart = end;
    };
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const ObjStatement& statement = statements[i];
        const std::size_t at = facesBefore[i];
        if (statement.kind == ObjStatement::usemtl) {
            if (geometry.materialRuns.back().firstFace == at)
                geometry.materialRuns.back().material = statement.material;
            else if (geometry.materialRuns.back().material != statement.material)
                geometry.materialRuns.push_back({at, statement.material});
            continue;
        }
        endShape(at);
        name = statement.name;
    }
    endShape(faceCount);
}

// The callback parse of a scanned file: the statements first (material libraries, usemtl,
// groups and objects, in one parse of their lines alone), then the vertices and faces of the
// file's parts on the worker threads. False when the file needs the whole-file parse after all.
bool parseWithCallbacks(ObjParse& parse, std::FILE* file, std::uint64_t size, ObjFaceScan& scan, bool rewrite,
                        const std::string& baseFolder)
{
    if (rewrite)
        keepMtllibBackslashes(scan.statements);
    CustomMaterialFileReader reader(baseFolder, settings::systemSettings().restrictToSubfolders.value);
    std::string warnings;
    std::string errors;
    StatementParse statements;
    statements.reader = &reader;
    statements.warnings = &warnings;
    tinyobj::callback_t callbacks;
    callbacks.usemtl_cb = onUsemtl;
    callbacks.group_cb = onGroup;
    callbacks.object_cb = onObject;
    std::istringstream stream(scan.statements);
    tinyobj::LoadObjWithCallback(stream, callbacks, &statements, &reader, &warnings, &errors);
    // The callback parse words an mtllib without a name otherwise (without its line).
    if (!statements.exact || warnings.find("Looks like empty filename for mtllib") != std::string::npos ||
        statements.statements.size() != scan.statementFaces.size())
        return false;
    if (!parseObjGeometry(fileno(file), size, scan, parse.geometry)) {
        parse.geometry = ObjGeometry();
        return false;
    }
    placeStatements(statements.statements, scan.statementFaces, parse.geometry);
    parse.materials = reader.takeMaterials();
    parse.presence = reader.takePresence(parse.materials.size());
    parse.materialFolders = reader.takeFolders(parse.materials.size());
    parse.messages = warnings + errors;
    return true;
}

} // namespace

bool loadObjFile(ObjParse& parse, const std::string& path, const std::string& baseFolder, const ObjReadOptions& options,
                 ObjParserUse& used)
{
    used = ObjParserUse::shapes;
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
    scan.callbacksExact = options.parser == ObjParserUse::callbacks;
    bool rewrite = false;
    bool failed = false;
    // A file that shrank or could not be read to its end fails the scan: its contents are
    // not whole.
    if (!scanObjFile(fileno(file.get()), size, options.chunkBytes, scan, parse.messages, rewrite, failed)) {
        if (failed)
            parse.messages = cannotOpen;
        return false;
    }
    // What the parser passes over is told before its own messages (whose last line may be
    // unfinished), after a parse that read the file.
    const auto withSkippedLines = [&](bool ok) {
        if (ok)
            parse.messages.insert(0, objSkippedLinesText(scan));
        return ok;
    };
    if (scan.callbacksExact && parseWithCallbacks(parse, file.get(), size, scan, rewrite, baseFolder)) {
        used = ObjParserUse::callbacks;
        return withSkippedLines(true);
    }
    if (rewrite) {
        file.reset();
        return withSkippedLines(loadObjText(parse, path, baseFolder));
    }
    ObjFileBuffer buffer(fileno(file.get()), 0, size);
    std::istream stream(&buffer);
    const bool ok = parseObjStream(parse, stream, baseFolder, scan.largeFaces);
    // A parse that stops at a bad statement has not read the rest, and says why itself; one
    // that ends without reading every byte met a read error or a file that shrank.
    if (buffer.failed() || (ok && buffer.bytesRead() != size)) {
        parse.messages = cannotOpen;
        return false;
    }
    return withSkippedLines(ok);
}

} // namespace qvnx
