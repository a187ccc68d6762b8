#include "formats/usd/lib/layer/UsdaReader.h"

#include "formats/usd/lib/layer/Identifier.h"
#include "formats/usd/lib/layer/Layer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qvnusd {
namespace {

constexpr std::string_view kHeader = "#usda 1.0";

struct ParseFailure {
    std::size_t offset;
    std::string message;
};

// Which list of a list op an entry edits.
enum class ListEdit { Explicit, Add, Prepend, Append, Delete, Reorder };

template <class T>
void assignListEdit(ListOp<T>& op, ListEdit edit, std::vector<T> items)
{
    switch (edit) {
    case ListEdit::Explicit:
        op.isExplicit = true;
        op.explicitItems = std::move(items);
        break;
    case ListEdit::Add: op.addedItems = std::move(items); break;
    case ListEdit::Prepend: op.prependedItems = std::move(items); break;
    case ListEdit::Append: op.appendedItems = std::move(items); break;
    case ListEdit::Delete: op.deletedItems = std::move(items); break;
    case ListEdit::Reorder: op.orderedItems = std::move(items); break;
    }
}

// A recursive-descent parser over the whole text. Errors throw ParseFailure with the offset
// they were found at; readUsda turns the offset into a line and column.
class UsdaParser {
public:
    UsdaParser(std::string_view text, Layer& layer, const UsdaReadLimits& limits)
        : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()), layer_(layer), limits_(limits)
    {
    }

    void parseLayer()
    {
        if (std::string_view(pos_, static_cast<std::size_t>(end_ - pos_)).substr(0, kHeader.size()) != kHeader)
            fail("the text does not start with \"#usda 1.0\"");
        while (pos_ < end_ && *pos_ != '\n')
            ++pos_;
        skipSpace();
        if (tryChar('('))
            parseLayerMetadata();
        while (true) {
            skipSpace();
            if (pos_ == end_)
                return;
            parsePrimStatement(Path::absoluteRoot());
        }
    }

    std::size_t offset() const { return static_cast<std::size_t>(pos_ - begin_); }

private:
    // ---- Lexical level ----

    [[noreturn]] void fail(std::string message) const { throw ParseFailure{offset(), std::move(message)}; }
    [[noreturn]] void failAt(const char* at, std::string message) const
    {
        throw ParseFailure{static_cast<std::size_t>(at - begin_), std::move(message)};
    }

    // Skips blanks, line ends and comments ("#" or "//" to the line end, "/* … */").
    void skipSpace()
    {
        while (pos_ < end_) {
            const char c = *pos_;
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '#' || (c == '/' && pos_ + 1 < end_ && pos_[1] == '/')) {
                while (pos_ < end_ && *pos_ != '\n')
                    ++pos_;
            } else if (c == '/' && pos_ + 1 < end_ && pos_[1] == '*') {
                const char* start = pos_;
                pos_ += 2;
                while (pos_ + 1 < end_ && !(pos_[0] == '*' && pos_[1] == '/'))
                    ++pos_;
                if (pos_ + 1 >= end_)
                    failAt(start, "unterminated comment");
                pos_ += 2;
            } else {
                return;
            }
        }
    }

    char peek() const { return pos_ < end_ ? *pos_ : '\0'; }

    bool tryChar(char c)
    {
        skipSpace();
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }

    void expect(char c)
    {
        if (!tryChar(c))
            fail(std::string("expected '") + c + "'" + foundText());
    }

    std::string foundText() const
    {
        if (pos_ == end_)
            return " before the end of the text";
        return std::string(" but found '") + *pos_ + "'";
    }

    // A bare word: identifiers joined by ":" (property names, keywords, type names).
    std::string_view readWord()
    {
        skipSpace();
        const char* start = pos_;
        while (pos_ < end_ && (isIdentifierPart(*pos_) || *pos_ == ':'))
            ++pos_;
        return std::string_view(start, static_cast<std::size_t>(pos_ - start));
    }

    std::string_view peekWord()
    {
        skipSpace();
        const char* start = pos_;
        std::string_view word = readWord();
        pos_ = start;
        return word;
    }

    bool tryWord(std::string_view word)
    {
        const char* start = pos_;
        if (readWord() == word)
            return true;
        pos_ = start;
        return false;
    }

    void countValueBytes(std::uint64_t bytes)
    {
        valueBytes_ += bytes;
        if (valueBytes_ > limits_.maxValueBytes)
            fail("the values of the layer exceed the memory budget");
    }

    void enterNesting()
    {
        if (++depth_ > limits_.maxNesting)
            fail("nesting deeper than " + std::to_string(limits_.maxNesting) + " levels");
    }
    void leaveNesting() { --depth_; }

    char escaped(char c, const char* at)
    {
        switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        case '0': return '\0';
        case '\\':
        case '"':
        case '\'': return c;
        default: failAt(at, std::string("unknown escape '\\") + c + "'");
        }
    }

    // A quoted string: "…", '…', or the triple-quoted forms that may span lines.
    std::string readString()
    {
        skipSpace();
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            fail("expected a quoted string" + foundText());
        const char* start = pos_;
        const bool triple = end_ - pos_ >= 3 && pos_[1] == quote && pos_[2] == quote;
        pos_ += triple ? 3 : 1;
        std::string text;
        while (true) {
            if (pos_ == end_)
                failAt(start, "unterminated string");
            const char c = *pos_;
            if (c == quote && (!triple || (end_ - pos_ >= 3 && pos_[1] == quote && pos_[2] == quote))) {
                pos_ += triple ? 3 : 1;
                break;
            }
            if (c == '\n' && !triple)
                failAt(start, "unterminated string");
            if (c == '\\') {
                if (pos_ + 1 == end_)
                    failAt(start, "unterminated string");
                text += escaped(pos_[1], pos_);
                pos_ += 2;
                continue;
            }
            text += c;
            ++pos_;
        }
        countValueBytes(text.size());
        return text;
    }

    // "<path>"; the empty "<>" gives the empty path.
    Path readPath()
    {
        skipSpace();
        if (peek() != '<')
            fail("expected a path in '<' '>'" + foundText());
        const char* start = ++pos_;
        while (pos_ < end_ && *pos_ != '>' && *pos_ != '\n')
            ++pos_;
        if (peek() != '>')
            failAt(start - 1, "unterminated path");
        const std::string_view text(start, static_cast<std::size_t>(pos_ - start));
        ++pos_;
        Path path;
        if (!text.empty() && !Path::parse(text, path))
            failAt(start, "invalid path <" + std::string(text) + ">");
        countValueBytes(text.size());
        return path;
    }

    // "@asset@", or "@@@asset@@@" when the asset path holds "@".
    std::string readAsset()
    {
        skipSpace();
        if (peek() != '@')
            fail("expected an asset path in '@'" + foundText());
        const char* start = pos_;
        const bool triple = end_ - pos_ >= 3 && pos_[1] == '@' && pos_[2] == '@';
        pos_ += triple ? 3 : 1;
        const char* textStart = pos_;
        const std::string_view closing = triple ? "@@@" : "@";
        const std::string_view rest(pos_, static_cast<std::size_t>(end_ - pos_));
        const std::size_t close = rest.find(closing);
        if (close == std::string_view::npos || rest.substr(0, close).find('\n') != std::string_view::npos)
            failAt(start, "unterminated asset path");
        pos_ = textStart + close + closing.size();
        countValueBytes(close);
        return std::string(textStart, close);
    }

    // ---- Numbers ----

    template <class T>
    T readInteger()
    {
        skipSpace();
        T value{};
        const char* start = pos_;
        const auto [next, error] = std::from_chars(pos_, end_, value);
        if (error == std::errc::result_out_of_range)
            failAt(start, std::string("the number does not fit ") + integerTypeName<T>());
        if (error != std::errc() || (next < end_ && (*next == '.' || *next == 'e' || *next == 'E')))
            failAt(start, std::string("expected ") + integerTypeName<T>() + foundText());
        pos_ = next;
        return value;
    }

    template <class T>
    static const char* integerTypeName()
    {
        if constexpr (std::is_same_v<T, std::int32_t>)
            return "an int";
        else if constexpr (std::is_same_v<T, std::int64_t>)
            return "an int64";
        else if constexpr (std::is_same_v<T, std::uint8_t>)
            return "a uchar";
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            return "a uint64";
        else
            return "a uint";
    }

    template <class T>
    T readReal()
    {
        skipSpace();
        const char* start = pos_;
        T value{};
        // from_chars takes no leading "+" and reads "inf"; "nan" is read to be refused.
        const auto [next, error] = std::from_chars(pos_, end_, value);
        const char* name = std::is_same_v<T, float> ? "a float" : "a double";
        if (error == std::errc::result_out_of_range)
            failAt(start, std::string("the number does not fit ") + name);
        if (error != std::errc())
            failAt(start, std::string("expected ") + name + foundText());
        if (std::isnan(value))
            failAt(start, "NaN is not a valid value");
        pos_ = next;
        return value;
    }

    // ---- Typed values ----

    void readScalar(bool& out)
    {
        skipSpace();
        const char* start = pos_;
        const std::string_view word = readWord();
        if (word == "true" || word == "1")
            out = true;
        else if (word == "false" || word == "0")
            out = false;
        else
            failAt(start, "expected a bool");
    }
    void readScalar(std::int32_t& out) { out = readInteger<std::int32_t>(); }
    void readScalar(std::int64_t& out) { out = readInteger<std::int64_t>(); }
    template <class T>
    T readUnsigned()
    {
        skipSpace();
        if (peek() == '-')
            fail(std::string(integerTypeName<T>()) + " cannot be negative");
        return readInteger<T>();
    }
    void readScalar(std::uint32_t& out) { out = readUnsigned<std::uint32_t>(); }
    void readScalar(std::uint8_t& out) { out = readUnsigned<std::uint8_t>(); }
    void readScalar(std::uint64_t& out) { out = readUnsigned<std::uint64_t>(); }
    void readScalar(float& out) { out = readReal<float>(); }
    void readScalar(double& out) { out = readReal<double>(); }
    void readScalar(Half& out)
    {
        skipSpace();
        const char* start = pos_;
        if (!Half::fromFloat(readReal<float>(), out))
            failAt(start, "the number does not fit a half");
    }
    void readScalar(std::string& out) { out = readString(); }
    void readScalar(Token& out) { out = Token(readString()); }
    void readScalar(AssetPath& out) { out = AssetPath{readAsset(), {}}; }

    template <class T, std::size_t N>
    void readTuple(std::array<T, N>& out, const char* typeName)
    {
        expect('(');
        for (std::size_t i = 0; i < N; ++i) {
            readScalar(out[i]);
            skipSpace();
            if (i + 1 < N) {
                if (peek() == ')')
                    fail(std::string("a ") + typeName + " has " + std::to_string(N) + " components");
                expect(',');
            }
        }
        skipSpace();
        if (peek() == ',')
            fail(std::string("a ") + typeName + " has " + std::to_string(N) + " components");
        expect(')');
    }

    template <class T, int N>
    void readScalar(Vec<T, N>& out)
    {
        readTuple(out.v, tupleName<T, N>());
    }

    template <class T, int N>
    static const char* tupleName()
    {
        constexpr int kind = std::is_same_v<T, float>    ? 0
                             : std::is_same_v<T, double> ? 1
                             : std::is_same_v<T, Half>   ? 2
                                                         : 3;
        static constexpr const char* names[4][3] = {{"float2", "float3", "float4"},
                                                    {"double2", "double3", "double4"},
                                                    {"half2", "half3", "half4"},
                                                    {"int2", "int3", "int4"}};
        return names[kind][N - 2];
    }

    template <class T>
    void readScalar(Quat<T>& out)
    {
        std::array<T, 4> parts{};
        readTuple(parts, std::is_same_v<T, float> ? "quatf" : std::is_same_v<T, double> ? "quatd" : "quath");
        out.real = parts[0];
        out.imaginary = {parts[1], parts[2], parts[3]};
    }

    template <int N>
    void readScalar(Matrix<N>& out)
    {
        static constexpr const char* names[] = {"matrix2d", "matrix3d", "matrix4d"};
        const std::string name = names[N - 2];
        const std::string rows = "a " + name + " has " + std::to_string(N) + " rows";
        expect('(');
        for (int row = 0; row < N; ++row) {
            std::array<double, N> values{};
            readTuple(values, (name + " row").c_str());
            for (int column = 0; column < N; ++column)
                out.at(row, column) = values[static_cast<std::size_t>(column)];
            if (row < N - 1) {
                skipSpace();
                if (peek() == ')')
                    fail(rows);
                expect(',');
            }
        }
        skipSpace();
        if (peek() == ',')
            fail(rows);
        expect(')');
    }

    template <class T>
    void readArray(std::vector<T>& out)
    {
        expect('[');
        skipSpace();
        if (tryChar(']'))
            return;
        while (true) {
            if (out.size() == out.capacity()) {
                // Growing doubles the storage: check the budget before the allocation.
                const std::uint64_t grown = std::max<std::uint64_t>(16, out.capacity() * 2) * sizeof(T);
                if (valueBytes_ + grown > limits_.maxValueBytes)
                    fail("the values of the layer exceed the memory budget");
                out.reserve(std::max<std::size_t>(16, out.capacity() * 2));
            }
            T element{};
            readScalar(element);
            out.push_back(std::move(element));
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                skipSpace();
                if (peek() == ']') {
                    ++pos_;
                    break;
                }
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                break;
            }
            fail("expected ',' or ']' in an array" + foundText());
        }
        countValueBytes(out.size() * sizeof(T));
    }

    // A value of a declared type, or "None" (an empty value).
    Value readTypedValue(const DeclaredType& declared)
    {
        if (tryWord("None"))
            return Value();
        Value result;
        visitValueType(declared.type, [&]<class T>(std::type_identity<T>) {
            if (declared.isArray) {
                std::vector<T> items;
                readArray(items);
                result = Value(std::move(items));
            } else {
                T item{};
                readScalar(item);
                result = Value(std::move(item));
            }
        });
        return result;
    }

    // ---- Generic values (metadata this layer keeps as text) ----

    // Skips one value of any shape and returns its text.
    std::string skipGenericValue()
    {
        skipSpace();
        const char* start = pos_;
        skipGenericItem();
        // A reference-like value: an asset directly followed by a path.
        if (peek() == '<')
            readPath();
        return std::string(start, static_cast<std::size_t>(pos_ - start));
    }

    void skipGenericItem()
    {
        skipSpace();
        const char c = peek();
        if (c == '"' || c == '\'') {
            readString();
        } else if (c == '<') {
            readPath();
        } else if (c == '@') {
            readAsset();
        } else if (c == '(' || c == '[' || c == '{') {
            const char close = c == '(' ? ')' : c == '[' ? ']' : '}';
            const char* open = pos_++;
            enterNesting();
            while (true) {
                skipSpace();
                if (pos_ == end_)
                    failAt(open, std::string("unclosed '") + c + "'");
                if (peek() == close) {
                    ++pos_;
                    break;
                }
                if (peek() == ',' || peek() == ':' || peek() == '=' || peek() == ';') {
                    ++pos_;
                    continue;
                }
                skipGenericItem();
            }
            leaveNesting();
        } else {
            const char* start = pos_;
            while (pos_ < end_ && (isIdentifierPart(*pos_) || *pos_ == ':' || *pos_ == '.' || *pos_ == '-' ||
                                   *pos_ == '+' || *pos_ == '[' || *pos_ == ']')) {
                // A "[]" belongs to a type name; a lone "]" closes the enclosing array.
                if (*pos_ == ']' || (*pos_ == '[' && !(pos_ + 1 < end_ && pos_[1] == ']')))
                    break;
                pos_ += *pos_ == '[' ? 2 : 1;
            }
            if (pos_ == start)
                fail("expected a value" + foundText());
        }
    }

    // ---- Lists ----

    // One item or a bracketed list of items, each read by readItem.
    template <class T, class ReadItem>
    std::vector<T> readItemList(ReadItem readItem)
    {
        std::vector<T> items;
        if (tryWord("None"))
            return items;
        skipSpace();
        if (peek() != '[') {
            items.push_back(readItem());
            return items;
        }
        ++pos_;
        while (true) {
            skipSpace();
            if (tryChar(']'))
                break;
            items.push_back(readItem());
            skipSpace();
            if (tryChar(','))
                continue;
            expect(']');
            break;
        }
        return items;
    }

    LayerOffset readLayerOffset()
    {
        LayerOffset offset;
        if (!tryChar('('))
            return offset;
        while (!tryChar(')')) {
            const char* at = pos_;
            const std::string_view key = readWord();
            expect('=');
            if (key == "offset")
                offset.offset = readReal<double>();
            else if (key == "scale")
                offset.scale = readReal<double>();
            else
                failAt(at, "expected offset or scale in a layer offset");
            tryChar(';');
        }
        return offset;
    }

    Reference readReference()
    {
        Reference reference;
        skipSpace();
        if (peek() == '@')
            reference.assetPath = readAsset();
        skipSpace();
        if (peek() == '<')
            reference.primPath = readPath();
        else if (reference.assetPath.empty())
            fail("expected a reference" + foundText());
        reference.layerOffset = readLayerOffset();
        return reference;
    }

    // ---- Metadata ----

    ListEdit readListEdit()
    {
        if (tryWord("prepend"))
            return ListEdit::Prepend;
        if (tryWord("append"))
            return ListEdit::Append;
        if (tryWord("add"))
            return ListEdit::Add;
        if (tryWord("delete"))
            return ListEdit::Delete;
        if (tryWord("reorder"))
            return ListEdit::Reorder;
        return ListEdit::Explicit;
    }

    bool readBool()
    {
        bool value = false;
        readScalar(value);
        return value;
    }

    void parseLayerMetadata()
    {
        LayerMetadata& metadata = layer_.metadata();
        while (!tryChar(')')) {
            skipSpace();
            if (peek() == '"' || peek() == '\'') {
                metadata.comment = readString();
                continue;
            }
            const char* at = pos_;
            const std::string_view key = readWord();
            if (key.empty())
                fail("expected layer metadata" + foundText());
            expect('=');
            if (key == "doc")
                metadata.doc = readString();
            else if (key == "defaultPrim")
                metadata.defaultPrim = Token(readString());
            else if (key == "upAxis")
                metadata.upAxis = Token(readString());
            else if (key == "metersPerUnit")
                metadata.metersPerUnit = readReal<double>();
            else if (key == "startTimeCode")
                metadata.startTimeCode = readReal<double>();
            else if (key == "endTimeCode")
                metadata.endTimeCode = readReal<double>();
            else if (key == "timeCodesPerSecond")
                metadata.timeCodesPerSecond = readReal<double>();
            else if (key == "framesPerSecond")
                metadata.framesPerSecond = readReal<double>();
            else if (key == "subLayers")
                metadata.subLayers = readItemList<SubLayer>([&] {
                    SubLayer layer;
                    layer.assetPath = readAsset();
                    layer.layerOffset = readLayerOffset();
                    return layer;
                });
            else if (isValidIdentifier(key))
                metadata.other.push_back(OpaqueMetadata{std::string(key), skipGenericValue()});
            else
                failAt(at, "invalid metadata name '" + std::string(key) + "'");
            tryChar(';');
        }
    }

    void parseVariantSelections(PrimSpec& prim)
    {
        expect('{');
        while (!tryChar('}')) {
            const char* at = pos_;
            if (readWord() != "string")
                failAt(at, "expected 'string' in a variant selection");
            const std::string set(readWord());
            if (!isValidIdentifier(set))
                failAt(at, "invalid variant set name");
            expect('=');
            prim.variantSelections.emplace_back(set, readString());
            tryChar(';');
        }
    }

    std::vector<Token> readTokenList()
    {
        return readItemList<Token>([&] { return Token(readString()); });
    }

    void parsePrimMetadata(PrimSpec& prim)
    {
        while (!tryChar(')')) {
            skipSpace();
            if (peek() == '"' || peek() == '\'') {
                prim.doc = readString();
                continue;
            }
            const char* at = pos_;
            const ListEdit edit = readListEdit();
            const std::string_view key = readWord();
            if (key.empty())
                fail("expected prim metadata" + foundText());
            expect('=');
            const bool listKey = key == "apiSchemas" || key == "references" || key == "payload" || key == "inherits" ||
                                 key == "specializes" || key == "variantSets";
            if (edit != ListEdit::Explicit && !listKey)
                failAt(at, "'" + std::string(key) + "' is not a list");
            if (key == "apiSchemas")
                assignListEdit(prim.apiSchemas, edit, readTokenList());
            else if (key == "references")
                assignListEdit(prim.references, edit, readItemList<Reference>([&] { return readReference(); }));
            else if (key == "payload")
                assignListEdit(prim.payloads, edit, readItemList<Reference>([&] { return readReference(); }));
            else if (key == "inherits")
                assignListEdit(prim.inherits, edit, readItemList<Path>([&] { return readPath(); }));
            else if (key == "specializes")
                assignListEdit(prim.specializes, edit, readItemList<Path>([&] { return readPath(); }));
            else if (key == "variantSets")
                assignListEdit(prim.variantSetNames, edit, readItemList<std::string>([&] { return readString(); }));
            else if (key == "variants")
                parseVariantSelections(prim);
            else if (key == "kind")
                prim.kind = Token(readString());
            else if (key == "active")
                prim.active = readBool();
            else if (key == "instanceable")
                prim.instanceable = readBool();
            else if (key == "hidden")
                prim.hidden = readBool();
            else if (key == "doc")
                prim.doc = readString();
            else if (isValidIdentifier(key))
                prim.otherMetadata.push_back(OpaqueMetadata{std::string(key), skipGenericValue()});
            else
                failAt(at, "invalid metadata name '" + std::string(key) + "'");
            tryChar(';');
        }
    }

    void parsePropertyMetadata(PropertySpec& property)
    {
        while (!tryChar(')')) {
            skipSpace();
            if (peek() == '"' || peek() == '\'') {
                property.doc = readString();
                continue;
            }
            const char* at = pos_;
            const std::string_view key = readWord();
            if (key.empty())
                fail("expected property metadata" + foundText());
            expect('=');
            if (key == "interpolation")
                property.interpolation = Token(readString());
            else if (key == "colorSpace")
                property.colorSpace = Token(readString());
            else if (key == "elementSize")
                property.elementSize = readInteger<std::int32_t>();
            else if (key == "doc")
                property.doc = readString();
            else if (isValidIdentifier(key))
                property.otherMetadata.push_back(OpaqueMetadata{std::string(key), skipGenericValue()});
            else
                failAt(at, "invalid metadata name '" + std::string(key) + "'");
            tryChar(';');
        }
    }

    // ---- Prims ----

    bool atSpecifier()
    {
        const std::string_view word = peekWord();
        return word == "def" || word == "over" || word == "class";
    }

    void parsePrimStatement(const Path& parentPath)
    {
        const char* at = pos_;
        const std::string_view keyword = readWord();
        Specifier specifier;
        if (keyword == "def")
            specifier = Specifier::Def;
        else if (keyword == "over")
            specifier = Specifier::Over;
        else if (keyword == "class")
            specifier = Specifier::Class;
        else
            failAt(at, "expected def, over or class" + (keyword.empty() ? foundText() : ""));
        skipSpace();
        Token typeName;
        if (peek() != '"' && peek() != '\'') {
            const char* typeAt = pos_;
            const std::string_view type = readWord();
            if (!isValidIdentifier(type))
                failAt(typeAt, "expected a prim type name or a quoted prim name");
            typeName = Token(type);
        }
        skipSpace();
        const char* nameAt = pos_;
        const std::string name = readString();
        if (!isValidIdentifier(name))
            failAt(nameAt, "invalid prim name \"" + name + "\"");
        const Path path = parentPath.appendChild(name);
        if (layer_.prim(path))
            failAt(nameAt, "prim <" + path.text() + "> is defined twice");
        PrimSpec* prim = layer_.definePrim(path, specifier, typeName);
        if (!prim)
            failAt(nameAt, "cannot define prim <" + path.text() + ">");
        if (tryChar('('))
            parsePrimMetadata(*layer_.prim(path));
        parsePrimBody(path);
    }

    // "{ properties, child prims, variant sets, reorder statements }".
    void parsePrimBody(const Path& path)
    {
        expect('{');
        const char* open = pos_ - 1;
        enterNesting();
        while (true) {
            skipSpace();
            if (pos_ == end_)
                failAt(open, "unclosed '{' of prim <" + path.text() + ">");
            if (tryChar('}'))
                break;
            if (atSpecifier())
                parsePrimStatement(path);
            else if (tryWord("variantSet"))
                parseVariantSet(path);
            else if (atChildOrder())
                parseReorder(path);
            else
                parseProperty(path);
            tryChar(';');
        }
        leaveNesting();
    }

    void parseVariantSet(const Path& path)
    {
        skipSpace();
        const char* at = pos_;
        const std::string set = readString();
        if (!isValidIdentifier(set))
            failAt(at, "invalid variant set name \"" + set + "\"");
        expect('=');
        expect('{');
        while (!tryChar('}')) {
            skipSpace();
            const char* variantAt = pos_;
            const std::string variant = readString();
            PrimSpec* body = layer_.defineVariant(path, set, variant);
            if (!body)
                failAt(variantAt, "invalid variant name \"" + variant + "\"");
            const Path bodyPath = path.appendVariantSelection(set, variant);
            if (tryChar('('))
                parsePrimMetadata(*layer_.prim(bodyPath));
            parsePrimBody(bodyPath);
        }
    }

    // "reorder nameChildren" or "reorder properties"; "reorder rel …" reorders targets.
    bool atChildOrder()
    {
        const char* start = pos_;
        if (!tryWord("reorder"))
            return false;
        const std::string_view what = peekWord();
        if (what == "nameChildren" || what == "properties")
            return true;
        pos_ = start;
        return false;
    }

    void parseReorder(const Path& path)
    {
        const char* at = pos_;
        const std::string_view what = readWord();
        expect('=');
        PrimSpec& prim = *layer_.prim(path);
        if (what == "nameChildren")
            prim.primOrder = readTokenList();
        else if (what == "properties")
            prim.propertyOrder = readTokenList();
        else
            failAt(at, "expected nameChildren or properties after reorder");
    }

    void parseProperty(const Path& primPath)
    {
        // A list edit of relationship targets or attribute connections.
        const ListEdit edit = readListEdit();
        const char* at = pos_;
        const bool custom = tryWord("custom");
        Variability variability = Variability::Varying;
        if (tryWord("uniform"))
            variability = Variability::Uniform;
        else
            tryWord("varying");
        if (tryWord("rel")) {
            parseRelationship(primPath, custom, edit);
            return;
        }
        skipSpace();
        const char* typeAt = pos_;
        std::string typeName(readWord());
        if (typeName.empty())
            fail("expected a property, a prim or '}'" + foundText());
        if (peek() == '[' && pos_ + 1 < end_ && pos_[1] == ']') {
            typeName += "[]";
            pos_ += 2;
        }
        if (typeName == "opaque") {
            skipOpaqueAttribute(at, edit);
            return;
        }
        DeclaredType declared;
        if (!lookUpTypeName(typeName, declared))
            failAt(typeAt, "unknown value type '" + typeName + "'");
        skipSpace();
        const char* nameAt = pos_;
        const std::string name(readWord());
        if (!isValidNamespacedIdentifier(name))
            failAt(nameAt, "invalid property name '" + name + "'");
        PropertySpec* existing = layer_.property(primPath.appendProperty(name));
        if (existing && (existing->isRelationship || existing->typeName.str() != typeName))
            failAt(nameAt, "property '" + name + "' is declared again with another type");
        PropertySpec* attribute = layer_.defineAttribute(primPath, name, Token(typeName), variability);
        if (!attribute)
            failAt(nameAt, "cannot define property '" + name + "'");
        attribute->custom = attribute->custom || custom;
        if (peek() == '.') {
            ++pos_;
            const char* fieldAt = pos_;
            const std::string_view field = readWord();
            expect('=');
            if (field == "connect")
                assignListEdit(attribute->connections, edit, readItemList<Path>([&] { return readPath(); }));
            else if (edit != ListEdit::Explicit)
                failAt(at, "only connections and relationship targets take list edits");
            else if (field == "timeSamples")
                parseTimeSamples(*attribute, declared);
            else
                failAt(fieldAt, "expected timeSamples or connect");
        } else if (edit != ListEdit::Explicit) {
            failAt(at, "only connections and relationship targets take list edits");
        } else if (tryChar('=')) {
            attribute->defaultValue = readTypedValue(declared);
        }
        if (tryChar('('))
            parsePropertyMetadata(*attribute);
    }

    // An attribute of the opaque type holds no value, only connections that carry no data
    // to a reader of the scene: its declaration is read and left out of the layer, so that
    // the rest of the layer still loads.
    void skipOpaqueAttribute(const char* at, ListEdit edit)
    {
        skipSpace();
        const char* nameAt = pos_;
        const std::string name(readWord());
        if (!isValidNamespacedIdentifier(name))
            failAt(nameAt, "invalid property name '" + name + "'");
        PropertySpec scratch;
        if (peek() == '.') {
            ++pos_;
            const char* fieldAt = pos_;
            if (readWord() != "connect")
                failAt(fieldAt, "an opaque attribute takes only connections");
            expect('=');
            assignListEdit(scratch.connections, edit, readItemList<Path>([&] { return readPath(); }));
        } else if (edit != ListEdit::Explicit) {
            failAt(at, "only connections and relationship targets take list edits");
        } else if (tryChar('=')) {
            failAt(nameAt, "an opaque attribute holds no value");
        }
        if (tryChar('('))
            parsePropertyMetadata(scratch);
    }

    void parseTimeSamples(PropertySpec& attribute, const DeclaredType& declared)
    {
        expect('{');
        while (!tryChar('}')) {
            const double time = readReal<double>();
            expect(':');
            attribute.timeSamples[time] = readTypedValue(declared);
            if (!tryChar(',')) {
                expect('}');
                break;
            }
        }
    }

    void parseRelationship(const Path& primPath, bool custom, ListEdit edit)
    {
        skipSpace();
        const char* nameAt = pos_;
        const std::string name(readWord());
        if (!isValidNamespacedIdentifier(name))
            failAt(nameAt, "invalid relationship name '" + name + "'");
        PropertySpec* relationship = layer_.defineRelationship(primPath, name);
        if (!relationship)
            failAt(nameAt, "cannot define relationship '" + name + "'");
        relationship->custom = relationship->custom || custom;
        if (tryChar('='))
            assignListEdit(relationship->targets, edit, readItemList<Path>([&] { return readPath(); }));
        else if (edit != ListEdit::Explicit)
            failAt(nameAt, "expected '=' and the targets of the list edit of '" + name + "'");
        if (tryChar('('))
            parsePropertyMetadata(*relationship);
    }

    const char* begin_;
    const char* pos_;
    const char* end_;
    Layer& layer_;
    UsdaReadLimits limits_;
    std::uint64_t valueBytes_ = 0;
    int depth_ = 0;
};

// "line <l>, column <c>" of a byte offset, both counted from 1 (columns in bytes).
std::string describePosition(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

} // namespace

qvn::Result readUsda(std::string_view text, Layer& layer, const UsdaReadLimits& limits)
{
    UsdaParser parser(text, layer, limits);
    try {
        parser.parseLayer();
    } catch (const ParseFailure& failure) {
        return qvn::Result::failure(describePosition(text, failure.offset) + ": " + failure.message);
    }
    return {};
}

} // namespace qvnusd
