/*
 * Turns the bytes of a crate file, the binary form of a USD layer, into the prims, properties and
 * metadata of a Layer. CrateParser first loads the index tables (tokens, strings, fields, field
 * sets, paths, records) in the order in which they refer to each other; buildLayer then walks the
 * records and decodes their fields. A field carries a ValueRep, which holds a small value itself
 * or the file offset of a larger one, and readValue and the typed readers resolve it through a
 * bounded Cursor. The first mismatch throws CrateDamage, which readCrate turns into a failed
 * Result.
 */
#include "formats/usd/lib/layer/CrateReader.h"

#include "formats/usd/lib/layer/CrateCoding.h"
#include "formats/usd/lib/layer/Layer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace qvnusd {
namespace {

using crate::CrateSpecType;
using crate::CrateType;
using crate::ValueRep;

// Thrown inside the reader on the first damage found; readCrate turns it into a failure.
struct CrateDamage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it can stand at the end of a function that must return a value, as in
// readStringField, without a dummy return after it.
[[noreturn]] void damaged(const std::string& what) { throw CrateDamage(what); }

// The version steers how arrays are laid out (see readArrayCount); the patch number appears in the
// error text of readHeader and decides nothing.
struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;

    // Compares with 0.wantedMinor, so a higher major number passes whatever its minor is. For
    // version 0.6, atLeast(5) holds and atLeast(7) does not.
    bool atLeast(int wantedMinor) const { return major > 0 || minor >= wantedMinor; }
};

// A bounded cursor over the file's bytes.
class Cursor {
public:
    Cursor(std::string_view bytes, std::uint64_t at) : bytes_(bytes), at_(at)
    {
        // Keeps the invariant that at_ never exceeds the number of bytes, which the subtraction in
        // take relies on. A position equal to the size is allowed: nothing is left to read there,
        // but it is no damage yet.
        if (at > bytes.size())
            damaged("an offset points past the end of the file");
    }

    std::uint64_t at() const { return at_; }
    void seek(std::uint64_t at)
    {
        // followJump leaves the upper bound of its target to this check, so a jump must be
        // followed through seek and not by arithmetic on offsets.
        if (at > bytes_.size())
            damaged("an offset points past the end of the file");
        at_ = at;
    }
    std::span<const char> take(std::uint64_t size)
    {
        // Written as a subtraction because at_ + size could wrap around for a huge size from the
        // file. With 100 bytes and at_ at 90, a size of 10 passes and 11 fails.
        if (size > bytes_.size() - at_)
            damaged("data runs past the end of the file");
        // The span points into the caller's bytes and copies nothing, so it is valid as long as
        // they are.
        const std::span<const char> result(bytes_.data() + at_, static_cast<std::size_t>(size));
        at_ += size;
        return result;
    }
    template <class T>
    T read()
    {
        T value;
        // Copied rather than cast, since offsets in the file need not be aligned for T. T must
        // have the same layout in memory as in the file; types that do not, such as quaternions
        // and tokens, go through readElement.
        std::memcpy(&value, take(sizeof(T)).data(), sizeof(T));
        return value;
    }

private:
    std::string_view bytes_;
    std::uint64_t at_;
};

// Covers the bytes from start up to, but not including, start + size, with start counted from the
// beginning of the file.
struct SectionRange {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

// Holds the tables of one file while it is read. Table indices are checked when a table is loaded
// or when an element is looked up, so later steps can index directly where an earlier one did the
// check. An object serves for one parse: the tables are appended to, and a second run would find
// its sections listed twice.
class CrateParser {
public:
    CrateParser(std::string_view bytes, const CrateReadLimits& limits) : bytes_(bytes), limits_(limits) {}

    void parse(Layer& layer);

private:
    // Checks that count elements of elementBytes each fit the budget and the bytes left.
    void checkCount(std::uint64_t count, std::uint64_t elementBytes, std::uint64_t bytesLeft, const char* what) const
    {
        // The smaller bound wins. Callers whose data is compressed pass the budget itself as
        // bytesLeft, because packed data may be much shorter than what it expands to.
        const std::uint64_t budget = std::min<std::uint64_t>(limits_.maxAllocationBytes, bytesLeft);
        // Dividing the budget avoids count * elementBytes, which could wrap to a small number.
        // With 100 bytes left and 12 bytes per element, 100 / 12 gives 8, so a count of 8 passes
        // and 9 fails.
        if (elementBytes != 0 && count > budget / elementBytes)
            damaged(std::string("the count of ") + what + " (" + std::to_string(count) +
                    ") does not fit the file or the memory budget");
    }
    // Cannot wrap below zero, since Cursor keeps its position within the same bytes.
    std::uint64_t bytesLeft(const Cursor& cursor) const { return bytes_.size() - cursor.at(); }
    // Checks a decoded size that the file claims against what its packedSize compressed bytes
    // can expand to, before anything is allocated for it: a few bytes of a damaged file must
    // not make the reader fill gigabytes. where names the data ("section TOKENS").
    static void checkClaim(std::uint64_t claimed, std::uint64_t most, const char* unit, std::uint64_t packedSize,
                           const std::string& where)
    {
        // A claim equal to the most is accepted, so data packed at the highest possible rate can
        // still be read.
        if (claimed > most)
            damaged(where + " claims " + std::to_string(claimed) + " " + unit + ", more than its " +
                    std::to_string(packedSize) + " compressed bytes can hold");
    }

    void readHeader();
    void readTableOfContents();
    Cursor sectionCursor(const char* name, SectionRange& range) const;
    std::vector<std::int32_t> readCompressedIntegers(Cursor& cursor, std::uint64_t count, std::uint64_t end,
                                                     const char* section);
    std::string readCompressedBlock(Cursor& cursor, std::uint64_t expectedSize, std::uint64_t end, const char* section);
    void readTokens();
    void readStrings();
    void readFields();
    void readFieldSets();
    void readPaths();
    void readSpecs();

    // Table look-ups, each index checked.
    const std::string& tokenAt(std::uint64_t index) const
    {
        if (index >= tokens_.size())
            damaged("a token index is out of range");
        return tokens_[index];
    }
    const std::string& stringAt(std::uint64_t index) const
    {
        if (index >= strings_.size())
            damaged("a string index is out of range");
        // A string is stored as the index of a token, so its text takes two look-ups. With
        // strings_ holding 5 and 9, string 1 is the text of token 9. Mixing up stringAt and
        // tokenAt gives a wrong text without an error when both indices are in range.
        return tokenAt(strings_[index]);
    }
    Path pathAt(std::uint64_t index) const
    {
        // The highest 32-bit index stands for no path and gives an empty Path instead of an error,
        // which lets a reference leave out its prim path. Callers that need a real path must test
        // for an empty one, as buildLayer does through its path kind checks.
        if (index == ~std::uint32_t{0})
            return {};
        // An empty slot is one the path tree never reached; it is refused here because readPaths
        // does not check that the tree filled the whole table.
        if (index >= paths_.size() || paths_[index].isEmpty())
            damaged("a path index is out of range");
        return paths_[index];
    }

    // Values.
    Value readValue(ValueRep rep);
    template <class T>
    T readElement(Cursor& cursor);
    template <class T>
    Value readScalar(ValueRep rep);
    template <class T>
    Value readArray(ValueRep rep);
    template <class T>
    std::vector<T> readCompressedReals(Cursor& cursor, std::uint64_t count);
    std::span<const char> takeCompressedArray(Cursor& cursor, std::uint64_t count);
    Value readInlinedTuple(ValueRep rep, ValueType type);
    std::uint64_t readArrayCount(Cursor& cursor);
    std::vector<std::uint32_t> readIndexVector(ValueRep rep, CrateType expected);
    std::vector<Token> readTokens(ValueRep rep);
    std::vector<std::string> readStrings(ValueRep rep);
    std::vector<double> readDoubles(ValueRep rep);
    TimeSamples readTimeSamples(ValueRep rep);
    std::vector<LayerOffset> readLayerOffsets(ValueRep rep);
    std::vector<std::pair<std::string, std::string>> readVariantSelections(ValueRep rep);
    template <class T, class ReadItem>
    ListOp<T> readListOp(ValueRep rep, CrateType expected, ReadItem readItem);
    ListOp<Token> readTokenListOp(ValueRep rep);
    ListOp<std::string> readStringListOp(ValueRep rep);
    ListOp<Path> readPathListOp(ValueRep rep);
    ListOp<Reference> readReferenceListOp(ValueRep rep);
    std::string readStringField(ValueRep rep);
    Token readTokenField(ValueRep rep);
    double readDoubleField(ValueRep rep);
    bool readBoolField(ValueRep rep);

    // Prim and property records.
    struct FieldEntry {
        std::string name;
        // Not decoded yet: it is either the value itself or an offset to it, and the reader chosen
        // by the field's name checks that its type fits.
        ValueRep rep;
    };
    std::vector<FieldEntry> fieldsOf(std::uint32_t fieldSet) const;
    void fillLayerMetadata(const std::vector<FieldEntry>& fields, LayerMetadata& metadata);
    void fillPrim(const std::vector<FieldEntry>& fields, PrimSpec& prim, std::vector<Token>& variantSetNames);
    void fillProperty(const std::vector<FieldEntry>& fields, PropertySpec& property);
    std::optional<OpaqueMetadata> opaqueField(const FieldEntry& field);
    void buildLayer(Layer& layer);

    // A view of the caller's bytes, which must outlive the parser.
    std::string_view bytes_;
    CrateReadLimits limits_;
    Version version_;
    // Filled by readTableOfContents, which also makes sure that the six sections the parser reads
    // are present.
    std::map<std::string, SectionRange> sections_;
    std::vector<std::string> tokens_;
    // Indices into tokens_, checked on loading.
    std::vector<std::uint32_t> strings_;
    // Pairs of a name's token index and the value; several field sets can share one entry.
    std::vector<std::pair<std::uint32_t, ValueRep>> fields_;
    // The field sets laid end to end as indices into fields_, each closed by kFieldSetEnd. A
    // record names a set by the position where it starts: in 4, 7, end, 2, end, set 0 has fields 4
    // and 7, and set 3 has field 2.
    std::vector<std::uint32_t> fieldSets_;
    // Indexed by the path numbers of the file, not by the order in which the tree is walked.
    std::vector<Path> paths_;
    struct SpecRecord {
        // An index into paths_, or the marker for no path that pathAt understands.
        std::uint32_t path;
        // A position in fieldSets_, not the ordinal number of a set.
        std::uint32_t fieldSet;
        CrateSpecType type;
    };
    std::vector<SpecRecord> layerRecords_;
};

void CrateParser::readHeader()
{
    // Has to come before the fixed positions of the header are read: the signature in bytes 0 to
    // 7, the version in bytes 8 to 10, and the offset of the table of contents at byte 16.
    if (bytes_.size() < crate::kCrateHeaderBytes)
        damaged("the file is shorter than a crate header");
    if (bytes_.substr(0, 8) != std::string_view(crate::kCrateMagic, 8))
        damaged("the file does not start with a crate signature");
    // The casts are needed because char may be signed and braces refuse a narrowing conversion.
    version_ = Version{static_cast<std::uint8_t>(bytes_[8]), static_cast<std::uint8_t>(bytes_[9]),
                       static_cast<std::uint8_t>(bytes_[10])};
    // There is no upper limit on the minor number: 0.4.0 and 0.12.0 pass, while 0.3.9 and 1.0.0
    // are refused.
    if (version_.major != 0 || version_.minor < 4)
        damaged("crate version " + std::to_string(version_.major) + "." + std::to_string(version_.minor) + "." +
                std::to_string(version_.patch) + " is not supported (0.4.0 and later are)");
}

void CrateParser::readTableOfContents()
{
    Cursor header(bytes_, 16);
    const std::uint64_t tocOffset = header.read<std::uint64_t>();
    // The table follows the header, and the check of each section below uses tocOffset as the end
    // of the data.
    if (tocOffset < crate::kCrateHeaderBytes || tocOffset > bytes_.size())
        damaged("the table of contents lies outside the file");
    Cursor cursor(bytes_, tocOffset);
    const std::uint64_t count = cursor.read<std::uint64_t>();
    // An entry takes 32 bytes: its name and two 64-bit numbers. Checking first bounds the loop and
    // the growth of ranges by the size of the file.
    checkCount(count, 32, bytesLeft(cursor), "sections");
    std::vector<SectionRange> ranges;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::span<const char> nameBytes = cursor.take(crate::kSectionNameBytes);
        // A name that fills its whole field has no closing NUL, so the length is limited to the
        // field.
        const std::string name(nameBytes.data(), strnlen(nameBytes.data(), nameBytes.size()));
        // The braces matter: they guarantee that the two reads run from left to right, start
        // before size. As arguments of an ordinary function call their order would be unspecified.
        SectionRange range{cursor.read<std::uint64_t>(), cursor.read<std::uint64_t>()};
        // The size is compared with the room after start, so start + size cannot wrap. With the
        // table at 1000 and a start of 900, a size of 100 passes and 101 does not.
        if (range.start < crate::kCrateHeaderBytes || range.start > tocOffset || range.size > tocOffset - range.start)
            damaged("section " + name + " lies outside the data of the file");
        if (!sections_.emplace(name, range).second)
            damaged("section " + name + " is listed twice");
        ranges.push_back(range);
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap. Sections of 100 to
    // 150 and 150 to 180 may touch; a second start of 149 would fail.
    std::sort(ranges.begin(), ranges.end(),
              [](const SectionRange& a, const SectionRange& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i - 1].start + ranges[i - 1].size > ranges[i].start)
            damaged("two sections overlap");
    for (const char* required : {"TOKENS", "STRINGS", "FIELDS", "FIELDSETS", "PATHS", "SPECS"})
        if (!sections_.count(required))
            damaged(std::string("section ") + required + " is missing");
}

Cursor CrateParser::sectionCursor(const char* name, SectionRange& range) const
{
    // The name must be one of those readTableOfContents requires. For another name that is absent,
    // at would throw std::out_of_range, which readCrate does not catch.
    range = sections_.at(name);
    // The cursor is bounded by the file and not by the section; range goes back to the caller so
    // that it can work out the section's end and check against it.
    return Cursor(bytes_, range.start);
}

std::string CrateParser::readCompressedBlock(Cursor& cursor, std::uint64_t expectedSize, std::uint64_t end,
                                             const char* section)
{
    const std::uint64_t packedSize = cursor.read<std::uint64_t>();
    // The min keeps the subtraction from wrapping when the cursor already stands past end: the
    // room is then 0 and a non-empty block is refused.
    if (packedSize > end - std::min(end, cursor.at()))
        damaged(std::string("a compressed block runs past section ") + section);
    // Must precede decompressBytes, which is handed expectedSize as the size to produce.
    checkClaim(expectedSize, crate::maxDecompressedBytes(packedSize), "bytes", packedSize,
               std::string("section ") + section);
    const std::span<const char> packed = cursor.take(packedSize);
    std::string out;
    const qvn::Result unpacked = crate::decompressBytes(packed, static_cast<std::size_t>(expectedSize), out);
    if (!unpacked.ok())
        damaged(unpacked.messageText());
    return out;
}

std::vector<std::int32_t> CrateParser::readCompressedIntegers(Cursor& cursor, std::uint64_t count, std::uint64_t end,
                                                              const char* section)
{
    // Compares the decoded size with the memory budget; whether the packed bytes can yield that
    // many integers is checked separately below, once their size is known.
    checkCount(count, sizeof(std::int32_t), limits_.maxAllocationBytes, "integers");
    const std::uint64_t packedSize = cursor.read<std::uint64_t>();
    if (packedSize > end - std::min(end, cursor.at()))
        damaged(std::string("compressed integers run past section ") + section);
    checkClaim(count, crate::maxDecompressedIntegers(packedSize), "integers", packedSize,
               std::string("section ") + section);
    // Taken even when count is 0, so that the cursor moves past the block and the next one in the
    // section is read from its proper start.
    const std::span<const char> packed = cursor.take(packedSize);
    std::vector<std::int32_t> out;
    if (count == 0)
        return out;
    const qvn::Result decoded = crate::decompressIntegers(packed, static_cast<std::size_t>(count), out);
    if (!decoded.ok())
        damaged(decoded.messageText());
    return out;
}

void CrateParser::readTokens()
{
    SectionRange range;
    Cursor cursor = sectionCursor("TOKENS", range);
    const std::uint64_t end = range.start + range.size;
    const std::uint64_t count = cursor.read<std::uint64_t>();
    const std::uint64_t textSize = cursor.read<std::uint64_t>();
    checkCount(textSize, 1, limits_.maxAllocationBytes, "token bytes");
    // Each token takes at least its closing NUL, so there cannot be more tokens than bytes of
    // text. This bounds the reserve below.
    checkCount(count, 1, textSize, "tokens");
    const std::string text = readCompressedBlock(cursor, textSize, end, "TOKENS");
    std::size_t at = 0;
    tokens_.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        // Tokens lie end to end, each closed by a NUL. For a count of 2 and the bytes a, NUL, b,
        // c, NUL, the first turn finds position 1 and yields "a", the second starts at 2, finds 4
        // and yields "bc". An empty token is legal and keeps its index.
        const std::size_t nul = text.find('\0', at);
        if (nul == std::string::npos)
            damaged("the token table holds fewer tokens than it declares");
        tokens_.emplace_back(text, at, nul - at);
        at = nul + 1;
    }
}

void CrateParser::readStrings()
{
    SectionRange range;
    Cursor cursor = sectionCursor("STRINGS", range);
    const std::uint64_t count = cursor.read<std::uint64_t>();
    checkCount(count, sizeof(std::uint32_t), range.size, "strings");
    for (std::uint64_t i = 0; i < count; ++i) {
        strings_.push_back(cursor.read<std::uint32_t>());
        // Called for its range check alone, so a bad entry is reported on loading even if no value
        // refers to it.
        tokenAt(strings_.back());
    }
}

void CrateParser::readFields()
{
    SectionRange range;
    Cursor cursor = sectionCursor("FIELDS", range);
    const std::uint64_t end = range.start + range.size;
    const std::uint64_t count = cursor.read<std::uint64_t>();
    // Also guarantees that count * 8 below cannot overflow.
    checkCount(count, sizeof(std::uint64_t), limits_.maxAllocationBytes, "fields");
    // The section holds the block of names first and the block of values after it. The reads share
    // one cursor, so their order cannot change.
    const std::vector<std::int32_t> names = readCompressedIntegers(cursor, count, end, "FIELDS");
    const std::string reps = readCompressedBlock(cursor, count * sizeof(std::uint64_t), end, "FIELDS");
    for (std::uint64_t i = 0; i < count; ++i) {
        ValueRep rep;
        // The values are 64-bit words packed without a gap: field 3 starts at byte 24 of the
        // block.
        std::memcpy(&rep.bits, reps.data() + i * sizeof(std::uint64_t), sizeof(std::uint64_t));
        // Range check on loading; a negative number becomes a huge unsigned one and fails it too.
        tokenAt(static_cast<std::uint32_t>(names[i]));
        fields_.emplace_back(static_cast<std::uint32_t>(names[i]), rep);
    }
}

void CrateParser::readFieldSets()
{
    SectionRange range;
    Cursor cursor = sectionCursor("FIELDSETS", range);
    const std::uint64_t count = cursor.read<std::uint64_t>();
    const std::vector<std::int32_t> indices =
        readCompressedIntegers(cursor, count, range.start + range.size, "FIELDSETS");
    for (const std::int32_t index : indices) {
        const auto field = static_cast<std::uint32_t>(index);
        // The end marker is kept in the list, since fieldsOf stops at it. The other entries are
        // checked here, which lets fieldsOf index fields_ directly; fields_ must therefore be
        // loaded before.
        if (field != crate::kFieldSetEnd && field >= fields_.size())
            damaged("a field index is out of range");
        fieldSets_.push_back(field);
    }
}

// Rebuilds every path from the depth-first tree of path indices, element tokens and jumps.
void CrateParser::readPaths()
{
    SectionRange range;
    Cursor cursor = sectionCursor("PATHS", range);
    const std::uint64_t end = range.start + range.size;
    const std::uint64_t pathCount = cursor.read<std::uint64_t>();
    checkCount(pathCount, sizeof(Path), limits_.maxAllocationBytes, "paths");
    const std::uint64_t entryCount = cursor.read<std::uint64_t>();
    // An entry is made of three 32-bit integers, one from each of the arrays below, hence 12
    // bytes.
    checkCount(entryCount, 12, limits_.maxAllocationBytes, "path entries");
    const std::vector<std::int32_t> indices = readCompressedIntegers(cursor, entryCount, end, "PATHS");
    const std::vector<std::int32_t> elements = readCompressedIntegers(cursor, entryCount, end, "PATHS");
    const std::vector<std::int32_t> jumps = readCompressedIntegers(cursor, entryCount, end, "PATHS");
    // Every entry of the tree names one path, so a table of more paths than entries holds
    // slots that nothing fills: its claimed size is not allocated.
    if (pathCount > entryCount)
        damaged("section PATHS claims " + std::to_string(pathCount) + " paths, more than its " +
                std::to_string(entryCount) + " entries");
    paths_.assign(static_cast<std::size_t>(pathCount), Path());
    if (entryCount == 0)
        return;
    // An entry may be walked once. Without this, a jump back to an earlier entry would make the
    // loop run forever.
    std::vector<bool> visited(static_cast<std::size_t>(entryCount), false);
    // Each pending run: the entry it starts at and the parent of its paths.
    std::vector<std::pair<std::uint64_t, Path>> pending{{0, Path()}};
    // Take the entries /, A, x and B with jumps -1, 2, -2 and -2, where x is a property of A.
    // Entry 0 gives / and descends. Entry 1 gives /A, puts its sibling at 1 + 2 = 3 on the pending
    // list with parent /, and descends. Entry 2 gives /A.x and ends the run. The pending run then
    // resumes at entry 3 and gives /B. The explicit list replaces recursion, so a deep tree cannot
    // exhaust the call stack.
    while (!pending.empty()) {
        // Moved out before pop_back destroys the element; entry and parent are then advanced as
        // the run goes on.
        auto [entry, parent] = std::move(pending.back());
        pending.pop_back();
        while (true) {
            if (entry >= entryCount || visited[entry])
                damaged("the path tree jumps out of range or back");
            visited[entry] = true;
            const auto pathIndex = static_cast<std::uint32_t>(indices[entry]);
            if (pathIndex >= pathCount)
                damaged("a path index is out of range");
            Path path;
            // An empty parent marks the start of the tree, whose path is the root whatever its
            // element says.
            if (parent.isEmpty()) {
                path = Path::absoluteRoot();
            } else {
                const std::int32_t element = elements[entry];
                const bool property = element < 0;
                const std::string& name =
                    tokenAt(static_cast<std::uint32_t>(property ? -static_cast<std::int64_t>(element) : element));
                if (property) {
                    path = parent.appendProperty(name);
                } else if (!name.empty() && name.front() == '{' && name.back() == '}') {
                    // A variant element reads {set=variant}. For {color=red}, of 11 characters
                    // with '=' at 6, the set is the 5 characters from 1 and the variant the 11 - 6
                    // - 2 = 3 characters from 7. The path of the set itself has an empty variant,
                    // {color=}. Without an '=' the path stays empty and is refused below.
                    const std::size_t equals = name.find('=');
                    if (equals != std::string::npos)
                        path = parent.appendVariantSelection(name.substr(1, equals - 1),
                                                             name.substr(equals + 1, name.size() - equals - 2));
                } else {
                    path = parent.appendChild(name);
                }
                if (path.isEmpty())
                    damaged("path element '" + name + "' is not valid under " + parent.text());
            }
            // Two entries for one slot would overwrite each other, and records that use the index
            // would move to the wrong path.
            if (!paths_[pathIndex].isEmpty())
                damaged("a path index is used twice");
            paths_[pathIndex] = path;
            const std::int32_t jump = jumps[entry];
            // A positive jump means a child next and a sibling that many entries on; 0 a sibling
            // next and no child; -1 a child next and no sibling; anything lower a leaf that ends
            // its run.
            const bool hasChild = jump > 0 || jump == -1;
            const bool hasSibling = jump >= 0;
            // Runs before parent changes below, because the sibling shares this entry's parent and
            // not the entry itself. Its target is checked when the run is taken up.
            if (hasChild && hasSibling)
                pending.emplace_back(entry + static_cast<std::uint64_t>(jump), parent);
            if (hasChild)
                parent = path;
            if (!hasChild && !hasSibling)
                break;
            // The next entry is the child, with parent already moved down, or the sibling, with
            // parent left as it was.
            ++entry;
        }
    }
}

void CrateParser::readSpecs()
{
    SectionRange range;
    Cursor cursor = sectionCursor("SPECS", range);
    const std::uint64_t end = range.start + range.size;
    const std::uint64_t count = cursor.read<std::uint64_t>();
    // A record is three 32-bit integers, one from each of the arrays below.
    checkCount(count, 12, limits_.maxAllocationBytes, "records");
    const std::vector<std::int32_t> paths = readCompressedIntegers(cursor, count, end, "SPECS");
    const std::vector<std::int32_t> fieldSets = readCompressedIntegers(cursor, count, end, "SPECS");
    const std::vector<std::int32_t> types = readCompressedIntegers(cursor, count, end, "SPECS");
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto path = static_cast<std::uint32_t>(paths[i]);
        // Called for its check alone. The marker for no path passes here and is left to
        // buildLayer.
        pathAt(path);
        const auto fieldSet = static_cast<std::uint32_t>(fieldSets[i]);
        // Guarantees a valid starting point for fieldsOf.
        if (fieldSet >= fieldSets_.size())
            damaged("a field set index is out of range");
        // The type is stored as read; buildLayer passes over numbers it does not handle.
        layerRecords_.push_back(SpecRecord{path, fieldSet, static_cast<CrateSpecType>(types[i])});
    }
}

// ---- values

std::uint64_t CrateParser::readArrayCount(Cursor& cursor)
{
    if (!version_.atLeast(5))
        cursor.read<std::uint32_t>(); // the rank of older files, always 1
    // The count grew from 32 to 64 bits in 0.7. A 0.4 file has a rank and a count of 4 bytes each,
    // a 0.6 file a count of 4 bytes, and a 0.8 file a count of 8. Reading the wrong width would
    // shift all elements after it.
    return version_.atLeast(7) ? cursor.read<std::uint64_t>() : cursor.read<std::uint32_t>();
}

template <class T>
T CrateParser::readElement(Cursor& cursor)
{
    if constexpr (std::is_same_v<T, bool>) {
        // Read as a byte and compared, since copying a byte other than 0 or 1 into a bool is
        // undefined.
        return cursor.read<std::uint8_t>() != 0;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return stringAt(cursor.read<std::uint32_t>());
    } else if constexpr (std::is_same_v<T, Token>) {
        return Token(tokenAt(cursor.read<std::uint32_t>()));
    } else if constexpr (std::is_same_v<T, AssetPath>) {
        // Asset paths index the token table directly, unlike strings, which go through strings_
        // first.
        return AssetPath{tokenAt(cursor.read<std::uint32_t>()), {}};
    } else if constexpr (std::is_same_v<T, Quatf> || std::is_same_v<T, Quatd> || std::is_same_v<T, Quath>) {
        T quat;
        // The file stores the imaginary part first. Reading the members one by one makes this
        // independent of their order in the struct, which is why readArray does not copy
        // quaternions as raw bytes.
        quat.imaginary = cursor.read<decltype(quat.imaginary)>();
        quat.real = cursor.read<decltype(quat.real)>();
        return quat;
    } else {
        return cursor.read<T>();
    }
}

// The bytes one element takes in the file, for checking a count before allocating.
template <class T>
constexpr std::uint64_t fileElementBytes()
{
    if constexpr (std::is_same_v<T, bool>)
        return 1;
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Token> || std::is_same_v<T, AssetPath>)
        return 4;
    else
        return sizeof(T);
}

template <class T>
Value CrateParser::readScalar(ValueRep rep)
{
    // A value that is not inlined lies at the file offset given by its payload.
    Cursor cursor(bytes_, rep.payload());
    return Value(readElement<T>(cursor));
}

// A compressed array of halves, floats or doubles: code 'i' holds whole numbers as
// compressed integers; code 't' a table of distinct values and compressed indices into it.
template <class T>
std::vector<T> CrateParser::readCompressedReals(Cursor& cursor, std::uint64_t count)
{
    checkCount(count, sizeof(std::int32_t), limits_.maxAllocationBytes, "array elements");
    const char code = cursor.read<char>();
    // Shared by both codes, but run at different places: right after the code for 'i', and after
    // the table for 't'. It reads from the cursor's current position, so it must not be called
    // earlier.
    const auto readIntegers = [&] {
        const std::span<const char> packed = takeCompressedArray(cursor, count);
        std::vector<std::int32_t> integers;
        const qvn::Result unpacked = crate::decompressIntegers(packed, static_cast<std::size_t>(count), integers);
        if (!unpacked.ok())
            damaged(unpacked.messageText());
        return integers;
    };
    // Each 32-bit integer is exact as a double; the step to float or half may still round a large
    // one.
    const auto fromDouble = [](double value) {
        if constexpr (std::is_same_v<T, Half>) {
            Half half;
            Half::fromFloat(static_cast<float>(value), half);
            return half;
        } else {
            return static_cast<T>(value);
        }
    };
    std::vector<T> values;
    if (code == 'i') {
        const std::vector<std::int32_t> integers = readIntegers();
        values.reserve(integers.size());
        for (const std::int32_t integer : integers)
            values.push_back(fromDouble(integer));
    } else if (code == 't') {
        const std::uint32_t tableSize = cursor.read<std::uint32_t>();
        // The table is stored unpacked, so its size is checked against the bytes left, before the
        // vector is allocated.
        checkCount(tableSize, sizeof(T), bytesLeft(cursor), "table entries");
        std::vector<T> table(tableSize);
        for (T& entry : table)
            entry = readElement<T>(cursor);
        const std::vector<std::int32_t> indices = readIntegers();
        values.reserve(indices.size());
        for (const std::int32_t index : indices) {
            // The cast turns a negative index into a large number, so one comparison covers both
            // ends. With the table 0.5, 2.0 the indices 0, 1, 1 give 0.5, 2.0, 2.0, while -1 or 2
            // is refused.
            if (static_cast<std::uint32_t>(index) >= tableSize)
                damaged("a table index of a compressed array is out of range");
            values.push_back(table[static_cast<std::uint32_t>(index)]);
        }
    } else {
        damaged("a compressed array has the unknown code " + std::to_string(static_cast<int>(code)));
    }
    return values;
}

// The compressed integers of an array of count elements, their claimed count checked.
std::span<const char> CrateParser::takeCompressedArray(Cursor& cursor, std::uint64_t count)
{
    const std::uint64_t packedSize = cursor.read<std::uint64_t>();
    const std::span<const char> packed = cursor.take(packedSize);
    // Bounds the element count by the packed size before the caller hands it to the decoder.
    checkClaim(count, crate::maxDecompressedIntegers(packedSize), "elements", packedSize, "a compressed array");
    return packed;
}

template <class T>
Value CrateParser::readArray(ValueRep rep)
{
    std::vector<T> values;
    // Offset 0 is the file's header and cannot hold an array, so it marks an empty one. The early
    // return keeps the signature from being read as a count.
    if (rep.payload() == 0)
        return Value(std::move(values));
    Cursor cursor(bytes_, rep.payload());
    const std::uint64_t count = readArrayCount(cursor);
    constexpr bool isInteger = std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t> ||
                               std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>;
    if (rep.isCompressed()) {
        if constexpr (isInteger) {
            checkCount(count, sizeof(T), limits_.maxAllocationBytes, "array elements");
            const std::span<const char> packed = takeCompressedArray(cursor, count);
            using Wide = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
            qvn::Result unpacked;
            if constexpr (std::is_same_v<T, Wide>) {
                // Decoded straight into the value's own array.
                unpacked = crate::decompressIntegers(packed, static_cast<std::size_t>(count), values);
            } else {
                // The decoder yields signed integers, so unsigned elements are decoded to the
                // signed type of the same width and their bits copied: a decoded -1 becomes the
                // highest unsigned value.
                std::vector<Wide> decoded;
                unpacked = crate::decompressIntegers(packed, static_cast<std::size_t>(count), decoded);
                values.resize(decoded.size());
                if (!decoded.empty())
                    std::memcpy(values.data(), decoded.data(), decoded.size() * sizeof(T));
            }
            if (!unpacked.ok())
                damaged(unpacked.messageText());
            return Value(std::move(values));
        } else if constexpr (std::is_same_v<T, Half> || std::is_same_v<T, float> || std::is_same_v<T, double>) {
            return Value(readCompressedReals<T>(cursor, count));
        } else {
            damaged("compressed arrays of this element type are not supported");
        }
    }
    // Unpacked elements must fit in the rest of the file, so a count cannot make the vectors below
    // larger than the file can fill.
    checkCount(count, fileElementBytes<T>(), bytesLeft(cursor), "array elements");
    // Types whose memory matches the file are copied in one go. The others are decoded one by one:
    // a token is stored as an index, a quaternion's parts have their own order, and a vector of
    // bool has no array to copy into.
    if constexpr (std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, Token> &&
                  !std::is_same_v<T, Quatf> && !std::is_same_v<T, Quatd> && !std::is_same_v<T, Quath>) {
        const std::span<const char> raw = cursor.take(count * sizeof(T));
        values.resize(static_cast<std::size_t>(count));
        if (count > 0)
            std::memcpy(values.data(), raw.data(), raw.size());
    } else {
        values.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i)
            values.push_back(readElement<T>(cursor));
    }
    return Value(std::move(values));
}

// Vectors and matrices whose components are small integers may be inlined: one signed byte
// per component (for matrices, per diagonal element).
Value CrateParser::readInlinedTuple(ValueRep rep, ValueType type)
{
    std::int8_t bytes[6];
    const std::uint64_t payload = rep.payload();
    // Takes the six low bytes of the payload on a little-endian machine. For a three-component
    // vector, 0x0302FF gives the signed bytes -1, 2, 3.
    std::memcpy(bytes, &payload, sizeof(bytes));
    Value result;
    visitValueType(type, [&]<class T>(std::type_identity<T>) {
        // Told apart by shape: types with kSize are matrices, types with a member v are tuples,
        // and others cannot be inlined this way.
        if constexpr (requires { T::kSize; }) {
            T matrix;
            // Sets the diagonal and leaves the other elements as the default constructor made
            // them. A 4 by 4 matrix with the payload 0x01010101 gets four ones.
            for (int i = 0; i < T::kSize; ++i)
                matrix.at(i, i) = bytes[i];
            result = Value(matrix);
        } else if constexpr (requires { T{}.v; }) {
            T tuple;
            for (std::size_t i = 0; i < tuple.v.size(); ++i) {
                using Component = std::decay_t<decltype(tuple.v[0])>;
                if constexpr (std::is_same_v<Component, Half>) {
                    Half::fromFloat(static_cast<float>(bytes[i]), tuple.v[i]);
                } else {
                    tuple.v[i] = static_cast<Component>(bytes[i]);
                }
            }
            result = Value(tuple);
        } else {
            damaged("an inlined value of this type is not supported");
        }
    });
    return result;
}

// Maps a crate type to the layer's own type. Types not in the table, such as list ops and time
// samples, have readers of their own; for them it returns false and leaves out as it was. A time
// code is kept as a plain double.
bool valueTypeOf(CrateType type, ValueType& out)
{
    static const std::pair<CrateType, ValueType> kTable[] = {
        {CrateType::Bool, ValueType::Bool},         {CrateType::Int, ValueType::Int},
        {CrateType::Int64, ValueType::Int64},       {CrateType::UInt, ValueType::UInt},
        {CrateType::Half, ValueType::Half},         {CrateType::Float, ValueType::Float},
        {CrateType::Double, ValueType::Double},     {CrateType::TimeCode, ValueType::Double},
        {CrateType::String, ValueType::String},     {CrateType::Token, ValueType::Token},
        {CrateType::AssetPath, ValueType::Asset},   {CrateType::Vec2f, ValueType::Float2},
        {CrateType::Vec3f, ValueType::Float3},      {CrateType::Vec4f, ValueType::Float4},
        {CrateType::Vec2d, ValueType::Double2},     {CrateType::Vec3d, ValueType::Double3},
        {CrateType::Vec4d, ValueType::Double4},     {CrateType::Vec2i, ValueType::Int2},
        {CrateType::Vec3i, ValueType::Int3},        {CrateType::Vec4i, ValueType::Int4},
        {CrateType::Vec2h, ValueType::Half2},       {CrateType::Vec3h, ValueType::Half3},
        {CrateType::Vec4h, ValueType::Half4},       {CrateType::Quatf, ValueType::Quatf},
        {CrateType::Quatd, ValueType::Quatd},       {CrateType::Matrix4d, ValueType::Matrix4d},
        {CrateType::UChar, ValueType::UChar},       {CrateType::UInt64, ValueType::UInt64},
        {CrateType::Quath, ValueType::Quath},       {CrateType::Matrix2d, ValueType::Matrix2d},
        {CrateType::Matrix3d, ValueType::Matrix3d},
    };
    for (const auto& [crateType, valueType] : kTable) {
        if (crateType == type) {
            out = valueType;
            return true;
        }
    }
    return false;
}

Value CrateParser::readValue(ValueRep rep)
{
    // A block is an empty Value, which differs from a property without any default:
    // checkAttributeValues accepts it for every declared type.
    if (rep.type() == CrateType::ValueBlock)
        return Value();
    ValueType type;
    if (!valueTypeOf(rep.type(), type))
        damaged("a value of crate type " + std::to_string(static_cast<int>(rep.type())) + " is not supported here");
    Value result;
    // Turns the type known at run time into the template parameter T. The lambda is compiled for
    // each type the visitor offers, so every branch that does not fit a T must sit behind if
    // constexpr.
    visitValueType(type, [&]<class T>(std::type_identity<T>) {
        if (rep.isArray()) {
            if (rep.isInlined())
                damaged("an array value is marked inlined");
            result = readArray<T>(rep);
            return;
        }
        if (!rep.isInlined()) {
            result = readScalar<T>(rep);
            return;
        }
        const std::uint64_t payload = rep.payload();
        // Inlined scalars and table indices use the low 32 bits of the payload.
        const auto low = static_cast<std::uint32_t>(payload);
        if constexpr (std::is_same_v<T, bool>) {
            result = Value(payload != 0);
        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t> ||
                             std::is_same_v<T, float>) {
            T value;
            std::memcpy(&value, &low, sizeof(value));
            result = Value(value);
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
            result = Value(static_cast<std::uint8_t>(low));
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            result = Value(static_cast<std::uint64_t>(low));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            // Passing through a signed 32-bit integer extends the sign: the low bits 0xFFFFFFFF
            // give -1. The unsigned case above fills with zeros and gives 4294967295.
            result = Value(static_cast<std::int64_t>(static_cast<std::int32_t>(low)));
        } else if constexpr (std::is_same_v<T, double>) {
            // An inlined double is stored as the bits of a float, so it has to be reinterpreted
            // before widening: 0x3F800000 gives 1.0, not 1065353216.
            float narrow;
            std::memcpy(&narrow, &low, sizeof(narrow));
            result = Value(static_cast<double>(narrow));
        } else if constexpr (std::is_same_v<T, Half>) {
            result = Value(Half{static_cast<std::uint16_t>(low)});
        } else if constexpr (std::is_same_v<T, std::string>) {
            result = Value(stringAt(low));
        } else if constexpr (std::is_same_v<T, Token>) {
            result = Value(Token(tokenAt(low)));
        } else if constexpr (std::is_same_v<T, AssetPath>) {
            result = Value(AssetPath{tokenAt(low), {}});
        } else {
            result = readInlinedTuple(rep, type);
        }
    });
    return result;
}

std::vector<std::uint32_t> CrateParser::readIndexVector(ValueRep rep, CrateType expected)
{
    if (rep.type() != expected || rep.isInlined())
        damaged("a field holds a value of an unexpected type");
    Cursor cursor(bytes_, rep.payload());
    // These vectors have a 64-bit count in each version accepted, unlike arrays, so readArrayCount
    // must not be used here.
    const std::uint64_t count = cursor.read<std::uint64_t>();
    checkCount(count, sizeof(std::uint32_t), bytesLeft(cursor), "list items");
    std::vector<std::uint32_t> indices(static_cast<std::size_t>(count));
    for (std::uint32_t& index : indices)
        index = cursor.read<std::uint32_t>();
    return indices;
}

std::vector<Token> CrateParser::readTokens(ValueRep rep)
{
    std::vector<Token> tokens;
    for (const std::uint32_t index : readIndexVector(rep, CrateType::TokenVector))
        tokens.emplace_back(tokenAt(index));
    return tokens;
}

std::vector<std::string> CrateParser::readStrings(ValueRep rep)
{
    std::vector<std::string> strings;
    for (const std::uint32_t index : readIndexVector(rep, CrateType::StringVector))
        strings.push_back(stringAt(index));
    return strings;
}

std::vector<double> CrateParser::readDoubles(ValueRep rep)
{
    // The times may come as an array of doubles, whose count depends on the version and which may
    // be compressed, or as the DoubleVector below with a fixed 64-bit count.
    if (rep.type() == CrateType::Double && rep.isArray()) {
        const Value value = readArray<double>(rep);
        return *value.get<std::vector<double>>();
    }
    if (rep.type() != CrateType::DoubleVector || rep.isInlined())
        damaged("sample times are not a double vector");
    Cursor cursor(bytes_, rep.payload());
    const std::uint64_t count = cursor.read<std::uint64_t>();
    checkCount(count, sizeof(double), bytesLeft(cursor), "doubles");
    std::vector<double> values(static_cast<std::size_t>(count));
    for (double& value : values)
        value = cursor.read<double>();
    return values;
}

// A jump counts from its own start to the data it leads to.
std::uint64_t followJump(Cursor& cursor)
{
    // Noted before the read, which moves the cursor on by 8. From 100, a jump of 8 leads to 108,
    // the byte right after the jump itself.
    const std::uint64_t start = cursor.at();
    const std::int64_t jump = cursor.read<std::int64_t>();
    if (jump < 0 && static_cast<std::uint64_t>(-jump) > start)
        damaged("a jump leads before the start of the file");
    // The unsigned sum wraps as needed for a negative jump: 100 with a jump of -20 gives 80. A
    // target past the end is caught by the caller's seek.
    return start + static_cast<std::uint64_t>(jump);
}

TimeSamples CrateParser::readTimeSamples(ValueRep rep)
{
    if (rep.type() != CrateType::TimeSamples || rep.isInlined())
        damaged("time samples have an unexpected type");
    Cursor cursor(bytes_, rep.payload());
    // The first jump leads to the value that describes the times. The second jump stands right
    // after that value and counts from its own position, so it must be read before the cursor
    // moves elsewhere.
    cursor.seek(followJump(cursor));
    const std::vector<double> times = readDoubles(ValueRep{cursor.read<std::uint64_t>()});
    cursor.seek(followJump(cursor));
    const std::uint64_t count = cursor.read<std::uint64_t>();
    if (count != times.size())
        damaged("time samples hold a different number of times and values");
    TimeSamples samples;
    // The values follow one another in the order of the times, so the n-th belongs to times[n].
    // Each is a ValueRep, and readValue opens its own cursor for it, leaving this one in place.
    for (const double time : times)
        samples[time] = readValue(ValueRep{cursor.read<std::uint64_t>()});
    // The samples are keyed by time, so a repeated time overwrites its earlier value and leaves
    // fewer samples than times: times 1, 2, 2 leave two samples and are refused.
    if (samples.size() != times.size())
        damaged("time samples repeat a time");
    return samples;
}

std::vector<LayerOffset> CrateParser::readLayerOffsets(ValueRep rep)
{
    if (rep.type() != CrateType::LayerOffsetVector || rep.isInlined())
        damaged("layer offsets have an unexpected type");
    Cursor cursor(bytes_, rep.payload());
    const std::uint64_t count = cursor.read<std::uint64_t>();
    // An entry is two doubles, the offset first and the scale after it.
    checkCount(count, 16, bytesLeft(cursor), "layer offsets");
    std::vector<LayerOffset> offsets;
    for (std::uint64_t i = 0; i < count; ++i) {
        const double offset = cursor.read<double>();
        const double scale = cursor.read<double>();
        offsets.push_back(LayerOffset{offset, scale});
    }
    return offsets;
}

std::vector<std::pair<std::string, std::string>> CrateParser::readVariantSelections(ValueRep rep)
{
    if (rep.type() != CrateType::VariantSelectionMap || rep.isInlined())
        damaged("variant selections have an unexpected type");
    Cursor cursor(bytes_, rep.payload());
    const std::uint64_t count = cursor.read<std::uint64_t>();
    checkCount(count, 8, bytesLeft(cursor), "variant selections");
    std::vector<std::pair<std::string, std::string>> selections;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Read into named variables, because the order in which function arguments are evaluated
        // is unspecified and set and variant could otherwise change places.
        std::string set = stringAt(cursor.read<std::uint32_t>());
        std::string variant = stringAt(cursor.read<std::uint32_t>());
        selections.emplace_back(std::move(set), std::move(variant));
    }
    return selections;
}

template <class T, class ReadItem>
ListOp<T> CrateParser::readListOp(ValueRep rep, CrateType expected, ReadItem readItem)
{
    if (rep.type() != expected || rep.isInlined())
        damaged("a list op has an unexpected type");
    Cursor cursor(bytes_, rep.payload());
    const auto header = cursor.read<std::uint8_t>();
    const auto readList = [&](std::vector<T>& items) {
        const std::uint64_t count = cursor.read<std::uint64_t>();
        // An item takes at least one 32-bit index, so 4 bytes is a lower bound for each kind of
        // item. Longer items, such as references, are bounded further by the cursor as they are
        // read.
        checkCount(count, 4, bytesLeft(cursor), "list op items");
        // readItem must consume exactly one item from the shared cursor; one byte more or less
        // would shift the rest of the lists.
        for (std::uint64_t i = 0; i < count; ++i)
            items.push_back(readItem(cursor));
    };
    ListOp<T> op;
    op.isExplicit = (header & crate::kListOpIsExplicit) != 0;
    // Each flag says whether that list is in the file, and the lists present follow in this fixed
    // order, without labels. Changing the order of these blocks would put items in the wrong
    // lists.
    if (header & crate::kListOpHasExplicit)
        readList(op.explicitItems);
    if (header & crate::kListOpHasAdded)
        readList(op.addedItems);
    if (header & crate::kListOpHasPrepended)
        readList(op.prependedItems);
    if (header & crate::kListOpHasAppended)
        readList(op.appendedItems);
    if (header & crate::kListOpHasDeleted)
        readList(op.deletedItems);
    if (header & crate::kListOpHasOrdered)
        readList(op.orderedItems);
    return op;
}

ListOp<Token> CrateParser::readTokenListOp(ValueRep rep)
{
    return readListOp<Token>(rep, CrateType::TokenListOp,
                             [&](Cursor& cursor) { return Token(tokenAt(cursor.read<std::uint32_t>())); });
}

ListOp<std::string> CrateParser::readStringListOp(ValueRep rep)
{
    return readListOp<std::string>(rep, CrateType::StringListOp,
                                   [&](Cursor& cursor) { return stringAt(cursor.read<std::uint32_t>()); });
}

ListOp<Path> CrateParser::readPathListOp(ValueRep rep)
{
    return readListOp<Path>(rep, CrateType::PathListOp,
                            [&](Cursor& cursor) { return pathAt(cursor.read<std::uint32_t>()); });
}

ListOp<Reference> CrateParser::readReferenceListOp(ValueRep rep)
{
    // Serves the references and the payload field alike. Items of both types start with the same
    // four parts; a reference also ends with a 64-bit count of custom data, which has to be read
    // to reach the next item.
    const bool withCustomData = rep.type() == CrateType::ReferenceListOp;
    return readListOp<Reference>(
        rep, rep.type() == CrateType::PayloadListOp ? CrateType::PayloadListOp : CrateType::ReferenceListOp,
        [&](Cursor& cursor) {
            Reference reference;
            // The asset path of a reference is a string index, while an asset value in readElement
            // is a token index.
            reference.assetPath = stringAt(cursor.read<std::uint32_t>());
            reference.primPath = pathAt(cursor.read<std::uint32_t>());
            reference.layerOffset.offset = cursor.read<double>();
            reference.layerOffset.scale = cursor.read<double>();
            // Only a count of zero can be accepted, since the length of the entries is not known
            // here and the next item could not be found.
            if (withCustomData && cursor.read<std::uint64_t>() != 0)
                damaged("reference custom data is not supported");
            return reference;
        });
}

std::string CrateParser::readStringField(ValueRep rep)
{
    const Value value = readValue(rep);
    if (const std::string* text = value.get<std::string>())
        return *text;
    damaged("a text field holds no string");
}

Token CrateParser::readTokenField(ValueRep rep)
{
    const Value value = readValue(rep);
    if (const Token* token = value.get<Token>())
        return *token;
    damaged("a name field holds no token");
}

double CrateParser::readDoubleField(ValueRep rep)
{
    const Value value = readValue(rep);
    if (const double* number = value.get<double>())
        return *number;
    // A float is accepted where a double is wanted, as widening it loses nothing. An integer is
    // refused.
    if (const float* number = value.get<float>())
        return *number;
    damaged("a number field holds no double");
}

bool CrateParser::readBoolField(ValueRep rep)
{
    const Value value = readValue(rep);
    if (const bool* flag = value.get<bool>())
        return *flag;
    damaged("a flag field holds no bool");
}

// ---- records

std::vector<CrateParser::FieldEntry> CrateParser::fieldsOf(std::uint32_t fieldSet) const
{
    std::vector<FieldEntry> fields;
    // Starts at the position the record gives and stops at the end marker, or at the end of the
    // list if the last set has none. A start on a marker gives no fields. The entries were checked
    // by readFieldSets and the names by readFields.
    for (std::size_t at = fieldSet; at < fieldSets_.size() && fieldSets_[at] != crate::kFieldSetEnd; ++at) {
        const auto& [name, rep] = fields_[fieldSets_[at]];
        fields.push_back(FieldEntry{tokenAt(name), rep});
    }
    return fields;
}

// A field this layer does not model: the opaque text written for it, when it has one.
std::optional<OpaqueMetadata> CrateParser::opaqueField(const FieldEntry& field)
{
    if (field.rep.type() == CrateType::UnregisteredValue && field.rep.isInlined())
        return OpaqueMetadata{field.name, stringAt(static_cast<std::uint32_t>(field.rep.payload()))};
    // A field with neither a reader here nor an inlined text is dropped without an error, so a
    // layer still loads when it has metadata this reader does not model.
    return std::nullopt;
}

void CrateParser::fillLayerMetadata(const std::vector<FieldEntry>& fields, LayerMetadata& metadata)
{
    // Sub-layers and their offsets come as two separate fields, in either order, so both are
    // collected first and joined after the loop.
    std::vector<std::string> subLayers;
    std::vector<LayerOffset> offsets;
    for (const FieldEntry& field : fields) {
        const std::string& name = field.name;
        if (name == "comment")
            metadata.comment = readStringField(field.rep);
        else if (name == "documentation")
            metadata.doc = readStringField(field.rep);
        else if (name == "defaultPrim")
            metadata.defaultPrim = readTokenField(field.rep);
        else if (name == "metersPerUnit")
            metadata.metersPerUnit = readDoubleField(field.rep);
        else if (name == "upAxis")
            metadata.upAxis = readTokenField(field.rep);
        else if (name == "startTimeCode")
            metadata.startTimeCode = readDoubleField(field.rep);
        else if (name == "endTimeCode")
            metadata.endTimeCode = readDoubleField(field.rep);
        else if (name == "timeCodesPerSecond")
            metadata.timeCodesPerSecond = readDoubleField(field.rep);
        else if (name == "framesPerSecond")
            metadata.framesPerSecond = readDoubleField(field.rep);
        else if (name == "subLayers")
            subLayers = readStrings(field.rep);
        else if (name == "subLayerOffsets")
            offsets = readLayerOffsets(field.rep);
        else if (auto opaque = opaqueField(field))
            metadata.other.push_back(std::move(*opaque));
    }
    // No offsets at all means default ones. Otherwise there must be one per sub-layer, since they
    // are matched by position: three sub-layers with two offsets are refused.
    if (!offsets.empty() && offsets.size() != subLayers.size())
        damaged("sub-layers and their offsets differ in number");
    for (std::size_t i = 0; i < subLayers.size(); ++i)
        metadata.subLayers.push_back(SubLayer{subLayers[i], offsets.empty() ? LayerOffset{} : offsets[i]});
}

// The names of the variant sets go to a parameter of their own rather than into prim, because
// their variants are held by other records; buildLayer brings the two together.
void CrateParser::fillPrim(const std::vector<FieldEntry>& fields, PrimSpec& prim, std::vector<Token>& variantSetNames)
{
    for (const FieldEntry& field : fields) {
        const std::string& name = field.name;
        if (name == "specifier") {
            // The number is checked before the cast, so the enum cannot get a value outside def,
            // over and class.
            if (field.rep.type() != CrateType::Specifier || field.rep.payload() > 2)
                damaged("a prim's specifier is not def, over or class");
            prim.specifier = static_cast<Specifier>(field.rep.payload());
        } else if (name == "typeName") {
            prim.typeName = readTokenField(field.rep);
        } else if (name == "documentation") {
            prim.doc = readStringField(field.rep);
        } else if (name == "kind") {
            prim.kind = readTokenField(field.rep);
        } else if (name == "active") {
            prim.active = readBoolField(field.rep);
        } else if (name == "instanceable") {
            prim.instanceable = readBoolField(field.rep);
        } else if (name == "hidden") {
            prim.hidden = readBoolField(field.rep);
        } else if (name == "apiSchemas") {
            prim.apiSchemas = readTokenListOp(field.rep);
        } else if (name == "references") {
            prim.references = readReferenceListOp(field.rep);
        } else if (name == "payload") {
            prim.payloads = readReferenceListOp(field.rep);
        } else if (name == "inheritPaths") {
            prim.inherits = readPathListOp(field.rep);
        } else if (name == "specializes") {
            prim.specializes = readPathListOp(field.rep);
        } else if (name == "variantSetNames") {
            prim.variantSetNames = readStringListOp(field.rep);
        } else if (name == "variantSelection") {
            prim.variantSelections = readVariantSelections(field.rep);
        } else if (name == "primOrder") {
            prim.primOrder = readTokens(field.rep);
        } else if (name == "propertyOrder") {
            prim.propertyOrder = readTokens(field.rep);
        } else if (name == "primChildren") {
            prim.children = readTokens(field.rep);
        } else if (name == "properties") {
            prim.properties = readTokens(field.rep);
        } else if (name == "variantSetChildren") {
            // Distinct from variantSetNames above: that list op is the prim's own statement, while
            // this list must match the variant records in the file.
            variantSetNames = readTokens(field.rep);
        } else if (auto opaque = opaqueField(field)) {
            prim.otherMetadata.push_back(std::move(*opaque));
        }
    }
}

void CrateParser::fillProperty(const std::vector<FieldEntry>& fields, PropertySpec& property)
{
    for (const FieldEntry& field : fields) {
        const std::string& name = field.name;
        if (name == "custom") {
            property.custom = readBoolField(field.rep);
        } else if (name == "variability") {
            if (field.rep.type() != CrateType::Variability || field.rep.payload() > 1)
                damaged("a property's variability is not varying or uniform");
            property.variability = static_cast<Variability>(field.rep.payload());
        } else if (name == "typeName") {
            property.typeName = readTokenField(field.rep);
        } else if (name == "default") {
            property.defaultValue = readValue(field.rep);
        } else if (name == "timeSamples") {
            property.timeSamples = readTimeSamples(field.rep);
        } else if (name == "connectionPaths") {
            property.connections = readPathListOp(field.rep);
        } else if (name == "targetPaths") {
            property.targets = readPathListOp(field.rep);
        } else if (name == "interpolation") {
            property.interpolation = readTokenField(field.rep);
        } else if (name == "elementSize") {
            const Value value = readValue(field.rep);
            // The value must be a signed 32-bit int; an unsigned or 64-bit one is refused and not
            // converted.
            if (!value.get<std::int32_t>())
                damaged("an element size is not an int");
            property.elementSize = *value.get<std::int32_t>();
        } else if (name == "colorSpace") {
            property.colorSpace = readTokenField(field.rep);
        } else if (name == "documentation") {
            property.doc = readStringField(field.rep);
        } else if (auto opaque = opaqueField(field)) {
            property.otherMetadata.push_back(std::move(*opaque));
        }
    }
}

// An attribute's values must have the storage of its declared type, as the text format
// demands; a block (an empty value) is allowed anywhere.
void checkAttributeValues(const Path& path, const PropertySpec& property)
{
    DeclaredType declared;
    if (!lookUpTypeName(property.typeName.str(), declared))
        damaged("attribute " + path.text() + " has the unknown type '" + property.typeName.str() + "'");
    const auto matches = [&](const Value& value) {
        // Both the element type and being an array must agree, so a single float does not pass for
        // a float array.
        return value.empty() || (value.type() == declared.type && value.isArray() == declared.isArray);
    };
    bool consistent = !property.defaultValue || matches(*property.defaultValue);
    for (const auto& [time, value] : property.timeSamples)
        consistent = consistent && matches(value);
    if (!consistent)
        damaged("attribute " + path.text() + " holds a value that is not of its type " + property.typeName.str());
}

template <class T>
bool samePermutation(std::vector<T> a, std::vector<T> b)
{
    // Works on copies, as sorting in place would lose the order of the caller's lists. The lists
    // must hold the same items without a repeat: b, a matches a, b, but a, a does not match even
    // itself.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b && std::adjacent_find(a.begin(), a.end()) == a.end();
}

// The crate's entries become layer records in three passes: every prim is defined (so that each parent
// learns of its children), then every property, then each prim takes its fields. The lists
// of children and properties a prim names must be exactly the records the file holds.
void CrateParser::buildLayer(Layer& layer)
{
    struct PrimRecord {
        Path path;
        // Read in the first pass and kept for the third, when all child and property records are
        // known.
        std::vector<FieldEntry> fields;
    };
    std::vector<PrimRecord> prims;
    // Keyed by the path of the set, which has an empty variant name, such as /A{color=}. The third
    // pass builds the same path to look a set up.
    std::map<Path, std::vector<std::string>> variantsOfSet;
    for (const SpecRecord& layerRecord : layerRecords_) {
        const Path path = pathAt(layerRecord.path);
        switch (layerRecord.type) {
        case CrateSpecType::PseudoRoot:
            if (!path.isAbsoluteRoot())
                damaged("the pseudo-root record is not at /");
            prims.push_back(PrimRecord{path, fieldsOf(layerRecord.fieldSet)});
            break;
        case CrateSpecType::Prim:
        case CrateSpecType::Variant:
            if (!path.isPrimPath() || path.isVariantSelectionPath() != (layerRecord.type == CrateSpecType::Variant))
                damaged("prim record at " + path.text() + " has no prim path");
            // Over is a placeholder: the third pass replaces the whole prim, including its
            // specifier.
            if (!layer.definePrim(path, Specifier::Over))
                damaged("prim record at " + path.text() + " cannot be defined");
            prims.push_back(PrimRecord{path, fieldsOf(layerRecord.fieldSet)});
            break;
        case CrateSpecType::VariantSet: {
            for (const FieldEntry& field : fieldsOf(layerRecord.fieldSet))
                if (field.name == "variantChildren")
                    for (const Token& variant : readTokens(field.rep))
                        variantsOfSet[path].push_back(variant.str());
            break;
        }
        // Attributes and relationships wait for the second pass; other record types are passed
        // over.
        default: break;
        }
    }
    std::vector<Path> opaqueAttributes;
    for (const SpecRecord& layerRecord : layerRecords_) {
        if (layerRecord.type != CrateSpecType::Attribute && layerRecord.type != CrateSpecType::Relationship)
            continue;
        // Records may come in any order, so a property can stand before its prim in the file.
        // Defining it needs the prim, hence the separate pass.
        const Path path = pathAt(layerRecord.path);
        if (!path.isPropertyPath())
            damaged("property record at " + path.text() + " has no property path");
        const bool relationship = layerRecord.type == CrateSpecType::Relationship;
        // The attribute is defined with an empty type, which fillProperty sets from the fields.
        // The type can therefore not be tested before that call.
        PropertySpec* property = relationship ? layer.defineRelationship(path.primPath(), path.name())
                                              : layer.defineAttribute(path.primPath(), path.name(), Token());
        if (!property)
            damaged("property record at " + path.text() + " has no prim record or is declared twice");
        fillProperty(fieldsOf(layerRecord.fieldSet), *property);
        // An attribute of the opaque type holds no value; it is left out of the layer (below,
        // once its prim's list of properties was checked), so that the rest still loads.
        if (!relationship && property->typeName.str() == "opaque") {
            // A block counts as no value, so an opaque attribute may have one as its default.
            if ((property->defaultValue && !property->defaultValue->empty()) || !property->timeSamples.empty())
                damaged("opaque attribute " + path.text() + " holds a value");
            opaqueAttributes.push_back(path);
        } else if (!relationship) {
            checkAttributeValues(path, *property);
        }
    }
    for (PrimRecord& record : prims) {
        if (record.path.isAbsoluteRoot())
            fillLayerMetadata(record.fields, layer.metadata());
        PrimSpec& prim = *layer.prim(record.path);
        // The fields go into a fresh prim so that the lists the file states can be compared with
        // those the first two passes built in the layer. At the end it replaces the layer's prim,
        // and with it the file's order of children and properties wins over the order of the
        // records.
        PrimSpec filled;
        std::vector<Token> setNames;
        fillPrim(record.fields, filled, setNames);
        if (!samePermutation(filled.children, prim.children))
            damaged("the children listed for " + record.path.text() + " differ from its child records");
        if (!samePermutation(filled.properties, prim.properties))
            damaged("the properties listed for " + record.path.text() + " differ from its property records");
        std::vector<std::string> definedSets;
        for (const VariantSetSpec& set : prim.variantSets)
            definedSets.push_back(set.name);
        std::vector<std::string> listedSets;
        for (const Token& name : setNames) {
            const Path setPath = record.path.appendVariantSelection(name.str(), "");
            // A listed set without a record gets an empty list of variants from the map; the
            // comparisons below then decide whether it matches.
            filled.variantSets.push_back(VariantSetSpec{name.str(), variantsOfSet[setPath]});
            listedSets.push_back(name.str());
        }
        if (!samePermutation(definedSets, listedSets))
            damaged("the variant sets listed for " + record.path.text() + " differ from its variant records");
        for (const VariantSetSpec& set : filled.variantSets) {
            // Sure to find an entry, since the lists of set names were just shown to be equal; the
            // check above must stay before this loop.
            const auto defined = std::find_if(prim.variantSets.begin(), prim.variantSets.end(),
                                              [&](const VariantSetSpec& other) { return other.name == set.name; });
            if (!samePermutation(set.variants, defined->variants))
                damaged("the variants listed for set " + set.name + " of " + record.path.text() +
                        " differ from its variant records");
        }
        if (record.path.isAbsoluteRoot()) {
            // The pseudo-root's other fields are the layer's metadata, read above.
            PrimSpec root;
            // Children are the one thing kept for the pseudo-root; whatever else fillPrim read for
            // it is dropped.
            root.children = std::move(filled.children);
            filled = std::move(root);
        }
        prim = std::move(filled);
    }
    // Runs after the third pass, because a property removed earlier would be missing from the
    // comparison with its prim's list.
    for (const Path& path : opaqueAttributes)
        layer.removeProperty(path);
}

void CrateParser::parse(Layer& layer)
{
    // Each step needs those before it: strings and fields refer to tokens, field sets to fields,
    // paths to tokens, and records to paths and field sets. Values are decoded from buildLayer on,
    // when the tables are complete.
    readHeader();
    readTableOfContents();
    readTokens();
    readStrings();
    readFields();
    readFieldSets();
    readPaths();
    readSpecs();
    buildLayer(layer);
}

} // namespace

// The layer is filled in place while the records are read, so after a failure it can hold part of
// the file and should be discarded by the caller.
qvn::Result readCrate(std::string_view bytes, Layer& layer, const CrateReadLimits& limits)
{
    try {
        CrateParser parser(bytes, limits);
        parser.parse(layer);
    } catch (const CrateDamage& damage) {
        return qvn::Result::failure(std::string("damaged crate file: ") + damage.what());
    } catch (const std::bad_alloc&) {
        return qvn::Result::failure("damaged crate file: its data does not fit in memory");
    }
    return {};
}

} // namespace qvnusd
