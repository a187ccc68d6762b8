/*
 * Writes an element tree as ASCII text, to a string or a file, or stores its binary encoding in a
 * file. The ASCII writer walks the records recursively and appends to a buffer owned by the sink,
 * which empties it into the file from time to time. Each value is written first, and the text kind
 * it took is then checked against the type a reader would infer. File output goes through an
 * output object that is committed only after every byte is written and the handle is closed.
 */
#include "core/OutputFile.h"
#include "formats/fbx/sdk/FbxAsciiTypes.h"
#include "formats/fbx/sdk/FbxBase64.h"
#include "formats/fbx/sdk/FbxBinaryFormat.h"
#include "formats/fbx/sdk/FbxGuard.h"
#include "formats/fbx/sdk/FbxObjectName.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <type_traits>

namespace qvnfbx {

namespace {

// Text goes into a buffer; with a file it is flushed there whenever the buffer grows past
// kFlushBytes, so that a large tree never needs its whole text in memory.
class TextSink {
public:
    // The sink does not close the file. Without one, both flush functions leave the text in the
    // buffer.
    explicit TextSink(std::FILE* file = nullptr) : file_(file) {}

    std::string& text() { return text_; }
    bool failed() const { return failed_; }

    void maybeFlush()
    {
        if (file_ && text_.size() >= kFlushBytes)
            flush();
    }

    // The caller has to call this once at the end, because the destructor does not write the
    // remainder. A failure sticks: later calls return false too, so checking the last result is
    // enough.
    bool flush()
    {
        if (file_ && !text_.empty()) {
            if (std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size())
                failed_ = true;
            // The text is dropped even after a short write, which keeps the buffer bounded.
            text_.clear();
        }
        return !failed_;
    }

private:
    static constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
    std::FILE* file_;
    std::string text_;
    bool failed_ = false;
};

// Appends a number in its shortest round-trip form; true when the text shows a decimal point,
// an exponent or a non-finite word, that is reads back as a decimal number.
template <typename T>
bool appendNumber(std::string& out, T v)
{
    // 32 characters hold any 64-bit integer and the shortest form of any double, so the conversion
    // does not run out of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // "1" gives false; "0.5" and "1e+20" give true. The letter n catches both "inf" and "nan".
    return text.find_first_of(".eEn") != std::string_view::npos;
}

// Only the double quote is replaced, as it would end the string early. Other characters, line
// breaks included, are copied as they are.
void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    out += '"';
}

class AsciiWriter {
public:
    // The reference stays valid across flushes because the sink clears its string and does not
    // replace it. The sink must outlive the writer.
    explicit AsciiWriter(TextSink& sink) : sink_(sink), out_(sink.text()) {}

    void writeFile(const Element& root)
    {
        out_ += "; FBX 7.7.0 project file\n";
        out_ += "; ----------------------------------------------------\n";
        for (const Element& record : root.children) {
            out_ += '\n';
            // The root has no line of its own; its name only serves as the parent name of the top
            // records.
            writeRecord(record, root.name, 0);
        }
        sink_.maybeFlush();
    }

private:
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    void writeRecord(const Element& record, std::string_view parent, int depth)
    {
        indent(depth);
        out_ += record.name;
        out_ += ':';
        // Letters are gathered for all values, since one mismatch makes the comment list the whole
        // record.
        std::string letters;
        bool typesDiffer = false;
        if (isContentForm(record)) {
            // The comma leaves an empty first place before the base64 text. This form skips the
            // type check, so it never gets a types comment.
            out_ += " , ";
            appendQuoted(out_, encodeBase64(std::get<RawBytes>(record.values[0]).bytes));
        } else {
            for (std::size_t i = 0; i < record.values.size(); ++i) {
                out_ += i == 0 ? " " : ",";
                const Value& value = record.values[i];
                const bool objectName = holdsObjectName(record.name, parent, i);
                std::int64_t integer = 0;
                const TextKind kind = writeValue(value, depth, objectName, integer);
                const char letter = typeLetter(value);
                letters += letter;
                // The complete value list is passed, while a reader has only the values before
                // this one. Both get the same answer because the lookup reads just index 1, and
                // only from index 4 on.
                if (asciiTypeOf(record.name, parent, i, record.values, kind, integer) != letter)
                    typesDiffer = true;
            }
        }
        if (!record.children.empty())
            out_ += " {";
        // The comment must come last on the line, after any opening brace, since it runs to the
        // line end. An int64 of 5 in a record without a rule would read back as int32, so it needs
        // one.
        if (typesDiffer) {
            out_ += ' ';
            out_ += kTypesComment;
            out_ += letters;
        }
        out_ += '\n';
        if (record.children.empty())
            return;
        for (const Element& child : record.children)
            writeRecord(child, record.name, depth + 1);
        indent(depth);
        out_ += "}\n";
        sink_.maybeFlush();
    }

    static bool isContentForm(const Element& record)
    {
        return record.name == kContentRecord && record.values.size() == 1 &&
               std::holds_alternative<RawBytes>(record.values[0]);
    }

    // Writes one value and says which kind of text it became.
    TextKind writeValue(const Value& value, int depth, bool objectName, std::int64_t& integer)
    {
        return std::visit(
            [&](const auto& v) -> TextKind {
                using T = std::decay_t<decltype(v)>;
                // bool has to be tested first, because it also counts as an integral type.
                if constexpr (std::is_same_v<T, bool>) {
                    out_ += v ? 'T' : 'F';
                    return TextKind::Boolean;
                } else if constexpr (std::is_integral_v<T>) {
                    // Only this branch sets the output; the range test in the type lookup needs
                    // the value.
                    integer = v;
                    appendNumber(out_, v);
                    return TextKind::Integer;
                } else if constexpr (std::is_floating_point_v<T>) {
                    // A whole number still reads back as a decimal one.
                    if (!appendNumber(out_, v))
                        out_ += ".0";
                    return TextKind::Decimal;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    appendQuoted(out_, objectName ? asciiObjectName(v) : v);
                    return TextKind::String;
                } else if constexpr (std::is_same_v<T, RawBytes>) {
                    appendQuoted(out_, encodeBase64(v.bytes));
                    return TextKind::String;
                } else {
                    return writeArray(arrayElements(v), depth);
                }
            },
            value);
    }

    template <typename E>
    TextKind writeArray(const std::vector<E>& elements, int depth)
    {
        out_ += '*';
        appendNumber(out_, elements.size());
        // The depth is that of the record, so the closing brace lines up with the record name.
        // Three integers 1, 2, 3 become "*3 {", then "a: 1,2,3" on its own line, then "}".
        out_ += " {\n";
        indent(depth + 1);
        out_ += "a: ";
        // Stays true from the first decimal element on. The append call below must stay left of
        // the ||, or the elements after that one would not be written.
        bool decimal = false;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0)
                out_ += ',';
            if constexpr (std::is_same_v<E, std::uint8_t>)
                appendNumber(out_, static_cast<int>(elements[i]));
            else
                decimal = appendNumber(out_, elements[i]) || decimal;
            // Checks the buffer after every 65536 elements, as one array can be far larger than
            // the flush limit.
            if ((i & 0xFFFF) == 0xFFFF)
                sink_.maybeFlush();
        }
        out_ += '\n';
        indent(depth);
        out_ += '}';
        // Whole-number elements get no ".0" here, so a double array of 1 and 2, or an empty one,
        // counts as an integer array. The types comment then restores the type unless the record
        // name already fixes it.
        return decimal ? TextKind::DecimalArray : TextKind::IntegerArray;
    }

    TextSink& sink_;
    std::string& out_;
};

// Covers early exits; the normal path releases the handle and closes it itself.
struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};

} // namespace

std::string writeAsciiTree(const Element& root)
{
    TextSink sink;
    AsciiWriter(sink).writeFile(root);
    // The accessor returns a reference, so without the move the whole text would be copied.
    return std::move(sink.text());
}

namespace {

qvn::Result writeTreeFileUnguarded(const std::string& path, const Element& root, Encoding encoding)
{
    // Binary data is encoded before the output is opened, so a failed encoding creates no file.
    std::vector<std::uint8_t> bytes;
    if (encoding == Encoding::Binary) {
        qvn::Result encoded = writeBinaryTree(root, bytes);
        if (!encoded.ok())
            return encoded;
    }
    // Declared before the handle, so on an early exit the file is closed before this object is
    // destroyed.
    qvn::OutputFile output(path);
    std::unique_ptr<std::FILE, FileCloser> file(output.open() ? std::fopen(output.writePath().c_str(), "wb") : nullptr);
    if (!file)
        return qvn::Result::failure("cannot create file");
    bool written = true;
    if (encoding == Encoding::Binary) {
        written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    } else {
        TextSink sink(file.get());
        AsciiWriter(sink).writeFile(root);
        // Writes what is left below the flush limit and also reports failures of earlier flushes.
        written = sink.flush();
    }
    // Released first so that the deleter does not close it again. The close result matters because
    // buffered bytes may reach the disk only then.
    std::FILE* raw = file.release();
    const bool closed = std::fclose(raw) == 0;
    // The order matters: commit runs only if the write and the close both succeeded.
    if (!written || !closed || !output.commit())
        return qvn::Result::failure("writing the file failed");
    return {};
}

} // namespace

qvn::Result writeTreeFile(const std::string& path, const Element& root, Encoding encoding)
{
    return guarded([&] { return writeTreeFileUnguarded(path, root, encoding); });
}

} // namespace qvnfbx
