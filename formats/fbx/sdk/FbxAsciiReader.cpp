/*
 * Turns the text form of an FBX document into a tree of Element records with typed values.
 * readAsciiTree checks the opening of the text, takes a version from its first line and runs one
 * AsciiReader over the whole text, where readList and readRecord call each other for nested
 * records. A record's values are first gathered as tokens that view the text, because the comment
 * naming their types comes after them, and convertValues then types them from that comment or
 * through asciiTypeOf. The methods share a read position that moves forward, a memory budget that
 * shrinks and the first error, so a failed read ends the reader's use.
 */
#include "formats/fbx/sdk/FbxAsciiTypes.h"
#include "formats/fbx/sdk/FbxBase64.h"
#include "formats/fbx/sdk/FbxBinaryFormat.h"
#include "formats/fbx/sdk/FbxObjectName.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

#include <charconv>
#include <limits>
#include <type_traits>

namespace qvnfbx {

namespace {

// Plain ranges rather than the <cctype> functions, so the answer does not depend on the locale and
// bytes above 127 simply do not match.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '|' ||
           c == '-' || c == '.';
}

// The plus sign keeps a number such as 1e+05 in one word; the minus sign, dot and digits it also
// needs are name characters already.
bool isWordChar(char c) { return isNameChar(c) || c == '+'; }

// One value as the text shows it, before the record's types are known.
struct Token {
    // Set from the look of the text alone; convert later checks it against the type letter.
    TextKind kind;
    // A view into the reader's text, not a copy. A string comes without its quotes but with its
    // escapes still in place.
    std::string_view text;   // the number, word, string body or array items
    // readArrayToken only bounds it by the length of the items; fillArray checks that it matches
    // exactly.
    std::uint64_t count = 0; // the "*N" of an array
};

// Serves one pass over one text: nothing sets the position, budget or error back.
class AsciiReader {
public:
    AsciiReader(std::string_view text, std::uint64_t budget) : text_(text), budget_(budget) {}

    const std::string& error() const { return error_; }

    // The root list is not nested, so the end of the text closes it and a closing brace is an
    // error.
    bool readFile(Element& root) { return readList(root, 0, false); }

private:
    // Returns false so that callers can fail and return in one statement. Values are converted
    // after the record's line has been read, so the line given for a bad value is where reading
    // stood then, which in a long list can be below the value itself.
    bool fail(std::string text)
    {
        // The first error stays, since it is raised closest to the cause; narrow's message, for
        // example, survives the more general one that fillArray adds.
        if (error_.empty())
            error_ = std::move(text) + " (line " + std::to_string(lineOf(pos_)) + ")";
        return false;
    }

    std::size_t lineOf(std::size_t at) const
    {
        // Counted from the start of the text at the moment of failure, so that reading needs no
        // line counter.
        std::size_t line = 1;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i)
            line += text_[i] == '\n';
        return line;
    }

    // Takes bytes from the memory budget; false when it does not hold them.
    bool charge(std::uint64_t bytes)
    {
        // Compared before subtracting because the budget is unsigned and would wrap around. A
        // refused request leaves it as it was.
        if (bytes > budget_)
            return false;
        budget_ -= bytes;
        return true;
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    // The null character at the end lets callers compare without a bounds check; where a null byte
    // in the text must not pass for the end, they ask atEnd as well.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    // Stops at the line end without taking it, because readRecord looks for it to tell that the
    // record is complete.
    void skipToLineEnd()
    {
        while (!atEnd() && text_[pos_] != '\n')
            ++pos_;
    }

    // Blanks, line ends and comments.
    void skipBlank()
    {
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                ++pos_;
            else if (c == ';')
                skipToLineEnd();
            else
                break;
        }
    }

    // Blanks within the line.
    void skipInline()
    {
        // A carriage return counts as a blank here, so with "\r\n" line ends the callers still
        // find '\n' next.
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
    }

    // True when the first character after the line end and the blanks that follow is a comma.
    bool nextLineContinues() const
    {
        // Looks ahead on a copy of the position, since the line end must stay in place when the
        // record ends there. Comments are not passed, so a comment line before the comma ends the
        // list.
        std::size_t at = pos_;
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\r' || text_[at] == '\n'))
            ++at;
        return at < text_.size() && text_[at] == ',';
    }

    // True when a record whose line ends after its name has its values on the following lines,
    // as some writers lay out long key lists: the next text, past blanks and comments, is neither
    // a brace nor a record name with its ':'.
    bool valuesOnNextLine() const
    {
        std::size_t at = pos_;
        while (at < text_.size()) {
            const char c = text_[at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                ++at;
            else if (c == ';')
                while (at < text_.size() && text_[at] != '\n')
                    ++at;
            else
                break;
        }
        // An opening brace starts children, a closing one ends the parent; neither is a value.
        if (at >= text_.size() || text_[at] == '{' || text_[at] == '}')
            return false;
        std::size_t end = at;
        while (end < text_.size() && isNameChar(text_[end]))
            ++end;
        // Digits are name characters too, so only the ':' decides: "0,100" stops at the comma and
        // is taken for values, while "Version:" stops at the colon and is the next record. A quote
        // or '*' gives an empty name and so also means values.
        return end == at || end >= text_.size() || text_[end] != ':';
    }

    // Reads records into parent until its closing brace, or until the end of the text for the
    // root. The depth is that of the list, 0 for the root.
    bool readList(Element& parent, int depth, bool nested)
    {
        while (true) {
            skipBlank();
            if (atEnd())
                return nested ? fail("record without its closing brace") : true;
            if (peek() == '}') {
                if (!nested)
                    return fail("unexpected '}'");
                ++pos_;
                return true;
            }
            // Checked before the record is added; this bounds the recursion between readList and
            // readRecord and with it the call stack.
            if (depth >= kMaxNestingDepth)
                return fail("records nested too deeply");
            // The record is filled in place. The reference to it stays valid because reading it
            // adds to its own children, not to this list.
            parent.children.emplace_back();
            if (!readRecord(parent.children.back(), parent.name, depth + 1))
                return false;
        }
    }

    // Reads name, values, brace and type comment in that order, converts the values and only then
    // reads the children, which need this record's name as their parent's.
    bool readRecord(Element& record, std::string_view parent, int depth)
    {
        const std::size_t nameStart = pos_;
        while (!atEnd() && isNameChar(text_[pos_]))
            ++pos_;
        if (pos_ == nameStart || peek() != ':')
            return fail("expected a record name and ':'");
        record.name.assign(text_.substr(nameStart, pos_ - nameStart));
        ++pos_;
        std::vector<Token> tokens;
        skipInline();
        // The line end is passed only when values follow; otherwise it has to stay, as it marks a
        // record without values.
        if (peek() == '\n' && valuesOnNextLine())
            skipBlank();
        if (peek() == ',') { // an empty first item, as in "Content: , ..."
            ++pos_;
            skipBlank();
        }
        const char first = peek();
        if (!atEnd() && first != '\n' && first != '{' && first != '}' && first != ';') {
            while (true) {
                Token token;
                if (!readToken(token))
                    return false;
                tokens.push_back(token);
                skipInline();
                // Older writers break long value lists into lines that start with the comma.
                if (peek() == '\n' && nextLineContinues())
                    skipBlank();
                if (peek() != ',')
                    break;
                // After a comma, line ends and comments may come before the next value, but a
                // value must come: a brace there makes readToken fail.
                ++pos_;
                skipBlank();
            }
        }
        skipInline();
        // The brace is looked for on the line where the values end; one on a later line does not
        // open this record.
        const bool nested = peek() == '{';
        if (nested)
            ++pos_;
        skipInline();
        std::string_view letters;
        // Other comments leave the letters empty, which makes convertValues ask asciiTypeOf
        // instead.
        if (peek() == ';') {
            const std::size_t start = pos_;
            skipToLineEnd();
            const std::string_view comment = text_.substr(start, pos_ - start);
            if (comment.substr(0, kTypesComment.size()) == kTypesComment) {
                letters = comment.substr(kTypesComment.size());
                while (!letters.empty() && (letters.back() == '\r' || letters.back() == ' '))
                    letters.remove_suffix(1);
                // convertValues indexes the letters by token, so there has to be exactly one for
                // each.
                if (letters.size() != tokens.size())
                    return fail("type comment does not match the values");
            }
        }
        // A record's line ends after its values (and its brace or comment), or closes its parent
        // there. Anything else is no value the record can hold: read as a further record it
        // would turn a damaged value into a record of its own. (A carriage return that the
        // blanks took ends the line of a file with old Mac line ends.)
        const bool lineEnded = atEnd() || peek() == '\n' || text_[pos_ - 1] == '\r';
        // A closing brace is left for the parent's readList, as in "{ Version: 5 }". After an
        // opening brace the first child may follow on the same line.
        if (!nested && !lineEnded && peek() != '}')
            return fail("text after the values of '" + record.name + "'");
        // Taken before convertValues reserves the values. The items of arrays are charged
        // separately in fillArray.
        if (!charge(sizeof(Element) + tokens.size() * sizeof(Value)))
            return fail("records larger than the memory budget");
        if (!convertValues(record, parent, tokens, letters))
            return false;
        return nested ? readList(record, depth, true) : true;
    }

    // Classifies a value by its first character and leaves the position right behind it. Numbers
    // are not checked here, only when they are converted.
    bool readToken(Token& token)
    {
        const char c = peek();
        if (c == '"') {
            const std::size_t start = ++pos_;
            // The next quote ends the string, since a quote inside one is written as an escape.
            // Without it the position stays behind the opening quote, so the error names the line
            // where the string starts.
            const std::size_t end = text_.find('"', start);
            if (end == std::string_view::npos)
                return fail("unterminated string");
            token = {TextKind::String, text_.substr(start, end - start)};
            pos_ = end + 1;
            return true;
        }
        if (c == '*')
            return readArrayToken(token);
        const std::size_t start = pos_;
        while (!atEnd() && isWordChar(text_[pos_]))
            ++pos_;
        const std::string_view word = text_.substr(start, pos_ - start);
        if (word.empty())
            return fail("unexpected character in values");
        const bool numeric = (word[0] >= '0' && word[0] <= '9') || word[0] == '-' || word[0] == '+' || word[0] == '.';
        if (numeric || word == "inf" || word == "nan") {
            // The 'n' catches "inf" and "nan" with or without a sign. So "1e5" and "-inf" are
            // decimal and "-17" is an integer.
            const bool decimal = word.find_first_of(".eEn") != std::string_view::npos;
            token = {decimal ? TextKind::Decimal : TextKind::Integer, word};
            return true;
        }
        // The letters T, Y, F and N are the encoding's booleans; other tools write further bare
        // words (shading and extrapolation letters), which are kept as texts.
        const bool boolean = word == "T" || word == "Y" || word == "F" || word == "N";
        token = {boolean ? TextKind::Boolean : TextKind::Word, word};
        return true;
    }

    // Reads "*N { a: items }", where the "a:" may be absent. The items stay text until fillArray
    // knows their type.
    bool readArrayToken(Token& token)
    {
        ++pos_;
        const std::size_t start = pos_;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9')
            ++pos_;
        std::uint64_t count = 0;
        // Fails both without digits and when the count does not fit 64 bits.
        if (std::from_chars(text_.data() + start, text_.data() + pos_, count).ec != std::errc())
            return fail("array without a count");
        skipBlank();
        if (peek() != '{')
            return fail("array without '{'");
        ++pos_;
        skipBlank();
        if (peek() == 'a') {
            ++pos_;
            skipInline();
            if (peek() != ':')
                return fail("array without 'a:'");
            ++pos_;
        }
        const std::size_t itemsStart = pos_;
        // Items hold no braces, so the first closing one ends the array.
        const std::size_t end = text_.find('}', itemsStart);
        if (end == std::string_view::npos)
            return fail("unterminated array");
        const std::string_view items = text_.substr(itemsStart, end - itemsStart);
        // Every item takes at least one character.
        if (count > items.size())
            return fail("array count larger than its items");
        // One decimal item makes the whole array decimal: "1,2.5,3" is a DecimalArray.
        const bool decimal = items.find_first_of(".eEn") != std::string_view::npos;
        token = {decimal ? TextKind::DecimalArray : TextKind::IntegerArray, items, count};
        pos_ = end + 1;
        return true;
    }

    // Works from left to right, because asciiTypeOf is given the values converted so far.
    bool convertValues(Element& record, std::string_view parent, const std::vector<Token>& tokens,
                       std::string_view letters)
    {
        const bool content = letters.empty() && record.name == kContentRecord;
        record.values.reserve(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            std::int64_t integer = 0;
            // Parsed before the type is chosen, as asciiTypeOf receives the number too; for other
            // kinds it stays 0.
            if (token.kind == TextKind::Integer && !parseInteger(token.text, integer))
                return false;
            const char letter =
                letters.empty() ? asciiTypeOf(record.name, parent, i, record.values, token.kind, integer) : letters[i];
            // The first fragment goes through convert and becomes the RawBytes value that later
            // ones extend, so three fragments end as one value.
            if (content && letter == 'R' && !record.values.empty() &&
                std::holds_alternative<RawBytes>(record.values.back())) {
                // Further fragments of embedded content join the first.
                if (!appendDecodedBase64(token.text, std::get<RawBytes>(record.values.back()).bytes))
                    return fail("content fragment is not base64");
                continue;
            }
            Value value;
            if (!convert(token, letter, integer, holdsObjectName(record.name, parent, i), value))
                return false;
            record.values.push_back(std::move(value));
        }
        return true;
    }

    bool parseInteger(std::string_view text, std::int64_t& out)
    {
        // std::from_chars does not accept a leading plus sign.
        if (!text.empty() && text[0] == '+')
            text.remove_prefix(1);
        const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
        // The whole word has to be used up: "12-3" is one word, but parsing stops after 12 and
        // fails. A number beyond 64 bits fails as well.
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return fail("invalid integer '" + std::string(text) + "'");
        return true;
    }

    template <typename T>
    bool parseDecimal(std::string_view text, T& out)
    {
        if (!text.empty() && text[0] == '+')
            text.remove_prefix(1);
        const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
        // The callers start with 0, so 1e999 reads as 0.
        if (result.ec == std::errc::result_out_of_range)
            return true; // from_chars leaves out unchanged; FBX files carry no such numbers
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return fail("invalid number '" + std::string(text) + "'");
        return true;
    }

    template <typename T>
    bool narrow(std::int64_t v, T& out)
    {
        // Tested in 64 bits before the cast, which would otherwise change the number silently:
        // 40000 fails for a 16-bit target.
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            return fail("integer out of range");
        out = static_cast<T>(v);
        return true;
    }

    // Pairs the token's kind with the type letter and fails where they do not fit. Each case
    // assigns a value of the exact C++ type, since that type selects the alternative that Value
    // holds.
    bool convert(const Token& token, char letter, std::int64_t integer, bool objectName, Value& value)
    {
        switch (token.kind) {
        case TextKind::Integer:
            switch (letter) {
            case 'Y': {
                std::int16_t v = 0;
                // The comma expression stores the value only after narrow succeeded and then
                // yields true.
                return narrow(integer, v) && (value = v, true);
            }
            case 'I': {
                std::int32_t v = 0;
                return narrow(integer, v) && (value = v, true);
            }
            case 'L': value = integer; return true;
            case 'C': value = integer != 0; return true;
            // Whole numbers may fill float and double values, as a writer can leave out the
            // decimal point.
            case 'F': value = static_cast<float>(integer); return true;
            case 'D': value = static_cast<double>(integer); return true;
            default: return fail("integer where the record expects another type");
            }
        case TextKind::Decimal:
            if (letter == 'F') {
                float v = 0;
                return parseDecimal(token.text, v) && (value = v, true);
            }
            if (letter == 'D') {
                double v = 0;
                return parseDecimal(token.text, v) && (value = v, true);
            }
            // A decimal is not cut down to an integer type: 2.5 under 'I' is an error.
            return fail("decimal number where the record expects another type");
        case TextKind::Boolean:
            if (letter != 'C')
                return fail("boolean where the record expects another type");
            value = token.text == "T" || token.text == "Y";
            return true;
        case TextKind::String: return convertString(token.text, letter, objectName, value);
        case TextKind::Word:
            if (letter == 'C') {
                value = token.text == "T" || token.text == "Y";
                return true;
            }
            if (letter != 'S')
                return fail("word where the record expects another type");
            // Copied, because the token only views the input and the tree may outlive it.
            value = std::string(token.text);
            return true;
        case TextKind::IntegerArray:
        // Both kinds go by the letter alone, so whole numbers can fill a float array. A 2.5 under
        // 'i' fails in fillArray, where parsing stops at the dot.
        case TextKind::DecimalArray: return convertArray(token, letter, value);
        }
        return fail("unknown value");
    }

    bool convertString(std::string_view text, char letter, bool objectName, Value& value)
    {
        if (letter == 'R') {
            RawBytes raw;
            if (!appendDecodedBase64(text, raw.bytes))
                return fail("raw value is not base64");
            value = std::move(raw);
            return true;
        }
        if (letter != 'S')
            return fail("string where the record expects another type");
        std::string unescaped;
        unescaped.reserve(text.size());
        constexpr std::string_view kQuote = "&quot;";
        for (std::size_t i = 0; i < text.size(); ++i) {
            // substr shortens itself at the end of the text, so a cut-off escape just compares
            // unequal and is kept as it stands.
            if (text.substr(i, kQuote.size()) == kQuote) {
                unescaped += '"';
                // The loop's own step adds the last character: in "a&quot;b" i goes from 1 to 6
                // and then to 7, the 'b'.
                i += kQuote.size() - 1;
            } else {
                unescaped += text[i];
            }
        }
        // Escapes are undone first, so binaryObjectName sees the real quotes.
        value = objectName ? binaryObjectName(unescaped) : std::move(unescaped);
        return true;
    }

    bool convertArray(const Token& token, char letter, Value& value)
    {
        // Arrays use lowercase letters and single values uppercase ones, so a letter of the other
        // case ends in an error.
        switch (letter) {
        case 'f': return fillArray<std::vector<float>>(token, value);
        case 'd': return fillArray<std::vector<double>>(token, value);
        case 'l': return fillArray<std::vector<std::int64_t>>(token, value);
        case 'i': return fillArray<std::vector<std::int32_t>>(token, value);
        case 'b': return fillArray<BoolArray>(token, value);
        case 'c': return fillArray<ByteArray>(token, value);
        default: return fail("array where the record expects another type");
        }
    }

    // Fills an array of type A, whose item type is taken from what arrayElements returns. The
    // value is set only once all items are read and their number is right.
    template <typename A>
    bool fillArray(const Token& token, Value& value)
    {
        A array;
        auto& elements = arrayElements(array);
        using Item = typename std::decay_t<decltype(elements)>::value_type;
        // Charged before the allocation. The product cannot overflow, as readArrayToken held the
        // count to the length of the text.
        if (!charge(token.count * sizeof(Item)))
            return fail("arrays larger than the memory budget");
        elements.resize(static_cast<std::size_t>(token.count));
        const char* p = token.text.data();
        const char* end = p + token.text.size();
        std::size_t n = 0;
        while (true) {
            // Commas and blanks separate alike and in runs, so "1,,2" gives two items and a
            // trailing comma gives none.
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ','))
                ++p;
            if (p == end)
                break;
            // Keeps the write below within the elements: with a count of 2, "1,2,3" fails at the
            // third item.
            if (n == elements.size())
                return fail("array holds more items than its count");
            if (*p == '+')
                ++p;
            if constexpr (std::is_floating_point_v<Item>) {
                const auto result = std::from_chars(p, end, elements[n]);
                // A number out of range is passed over and its item keeps the 0 from resize.
                if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)
                    return fail("invalid number in array");
                p = result.ptr;
            } else {
                // Read in 64 bits and then narrowed, so that small item types are range-checked as
                // well.
                std::int64_t v = 0;
                const auto result = std::from_chars(p, end, v);
                if (result.ec != std::errc() || !narrow(v, elements[n]))
                    return fail("invalid integer in array");
                p = result.ptr;
            }
            // An item must end at a separator or at the end; "12abc" would otherwise be read as 12
            // and a rest.
            if (p < end && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ','))
                return fail("invalid item in array");
            ++n;
        }
        if (n != elements.size())
            return fail("array count larger than its items");
        value = std::move(array);
        return true;
    }

    // Not owned: the caller's bytes must stay alive while the reader, its tokens and their type
    // letters are in use.
    std::string_view text_;
    std::size_t pos_ = 0;
    // What is left for records and array items across the whole document.
    std::uint64_t budget_;
    std::string error_;
};

// A view of the same memory, valid as long as the bytes are.
std::string_view asText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Drops a UTF-8 byte order mark, so that the checks on the first characters meet the text itself.
std::string_view withoutByteOrderMark(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return text;
}

// "; FBX 7.4.0 project file" gives 7400; 0 when the first line says no version.
std::uint32_t versionOfFirstComment(std::string_view text)
{
    constexpr std::string_view kPrefix = "; FBX ";
    if (text.substr(0, kPrefix.size()) != kPrefix)
        return 0;
    text.remove_prefix(kPrefix.size());
    unsigned parts[3] = {0, 0, 0};
    const char* p = text.data();
    // Looks at no more than 16 characters, enough for three single digits and their dots.
    const char* end = p + std::min<std::size_t>(text.size(), 16);
    for (int i = 0; i < 3; ++i) {
        const auto result = std::from_chars(p, end, parts[i]);
        // Parts above 9 would run into the next decimal place of the result, so 7.10.0 counts as
        // no version.
        if (result.ec != std::errc() || parts[i] > 9)
            return 0;
        p = result.ptr;
        if (i < 2) {
            if (p == end || *p != '.')
                return 0;
            ++p;
        }
    }
    // 6.1.0 gives 6000 + 100 + 0 = 6100.
    return parts[0] * 1000 + parts[1] * 100 + parts[2] * 10;
}

} // namespace

// Accepts a text that opens with "; FBX", or one whose first record after any comments and blanks
// is FBXHeaderExtension. Nothing beyond that is checked.
bool looksLikeAsciiFbx(std::span<const std::uint8_t> bytes)
{
    std::string_view text = withoutByteOrderMark(asText(bytes));
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return false;
    text.remove_prefix(first);
    if (text.substr(0, 5) == "; FBX")
        return true;
    while (!text.empty() &&
           (text[0] == ';' || text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) {
        if (text[0] == ';') {
            // The line end is left for the next round; a comment that ends the text leaves it
            // empty and the final comparison false.
            const std::size_t lineEnd = text.find('\n');
            text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd);
        } else {
            text.remove_prefix(1);
        }
    }
    constexpr std::string_view kFirstRecord = "FBXHeaderExtension:";
    return text.substr(0, kFirstRecord.size()) == kFirstRecord;
}

qvn::Result readAsciiTree(std::span<const std::uint8_t> bytes, Element& root, std::uint32_t& version,
                          const ReadOptions& options)
{
    // Emptied first and filled at the very end, so after a failure the caller holds an empty root
    // rather than part of a tree.
    root = Element{};
    // This also ensures a character that is not blank, without which the search for the first line
    // below would find nothing and substr would throw.
    if (!looksLikeAsciiFbx(bytes))
        return qvn::Result::failure(kNotFbxText);
    const std::string_view text = withoutByteOrderMark(asText(bytes));
    // An older file is refused by the version of its first line before its text is parsed.
    version = versionOfFirstComment(text.substr(text.find_first_not_of(" \t\r\n")));
    // 0 means that the first line names no version; the decision then waits for the header record.
    if (version != 0 && version < kMinAsciiVersion)
        return qvn::Result::failure(unsupportedVersionText(version));
    AsciiReader reader(text, options.memoryBudget);
    Element tree;
    if (!reader.readFile(tree))
        return qvn::Result::failure(reader.error());
    // Every FBX document holds records; comment lines alone are what is left of a file cut
    // right after its first lines.
    if (tree.children.empty())
        return qvn::Result::failure("the ASCII file holds comment lines but no records");
    // The header is asked only when the first line gave no version; a version from that line is
    // not compared with it.
    if (version == 0) {
        const Element* header = tree.child("FBXHeaderExtension");
        const Element* number = header ? header->child("FBXVersion") : nullptr;
        const auto value = number && number->value(0) ? integerOf(*number->value(0)) : std::nullopt;
        // The range is checked before the cast, since a negative or very large number would wrap
        // to some other version. Outside 1 to 99999 it stays 0, and the file is still read, with
        // its version unknown.
        version = value && *value > 0 && *value < 100000 ? static_cast<std::uint32_t>(*value) : 0;
        if (version != 0 && version < kMinAsciiVersion)
            return qvn::Result::failure(unsupportedVersionText(version));
    }
    root = std::move(tree);
    return {};
}

} // namespace qvnfbx
