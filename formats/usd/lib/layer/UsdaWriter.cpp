/*
 * Turns a Layer into USDA text appended to a string, in one recursive walk. writeUsda() starts a
 * UsdaTextWriter, which writes the header line, the layer metadata and then each child of the
 * pseudo-root; properties, child prims and variant bodies follow by looking up their paths in the
 * layer. The text goes through one TextBuffer that overallocates the string, so its length is
 * right only after finish(). What the writer refuses, such as a NaN, a listed name without a
 * record or a value that does not match its declared type, is thrown as a WriteFailure, which
 * writeUsda() turns into a failed Result after cutting the string back to its old length.
 */
#include "formats/usd/lib/layer/UsdaWriter.h"

#include "formats/usd/lib/layer/Layer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace qvnusd {
namespace {

// Carries a refusal from any depth of the recursion straight to writeUsda(), so that the small
// writing methods need no error returns. It is caught there and does not reach callers.
struct WriteFailure {
    std::string message;
};

// Appends text to a string that grows in large steps; numbers are formatted straight into
// it. The string's size beyond `used_` is spare room, cut off by finish().
class TextBuffer {
public:
    // Starts behind the string's present content, so writing appends: with 10 characters already
    // there, the first put() lands at index 10.
    explicit TextBuffer(std::string& out) : out_(out), used_(out.size()) {}

    // Returns where the next `bytes` characters may be written, but does not count them as used;
    // put() and commit() do that. The resize may move the string's storage, so a pointer from an
    // earlier call must not be used after this one. Growing to at least double keeps the copying
    // in proportion to the text: with 10000 characters, all used, a request for 32 gives
    // max(20000, 14128) = 20000.
    char* room(std::size_t bytes)
    {
        if (used_ + bytes > out_.size())
            out_.resize(std::max<std::size_t>(out_.size() * 2, used_ + bytes + 4096));
        return out_.data() + used_;
    }
    // `end` must point into the room handed out last, just past the last character written. Less
    // than the reserved room may be taken, so callers can reserve for the worst case.
    void commit(char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }

    void put(char c) { *room(1) = c, ++used_; }
    void put(std::string_view text)
    {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
    }

    template <class T>
    void number(T value)
    {
        // An integer of up to 64 bits takes at most 20 characters with its sign, so it fits and
        // the error code needs no check.
        char* at = room(32);
        commit(std::to_chars(at, at + 32, value).ptr);
    }

    // Has to come after all writing: until then the string may end in filler characters left by
    // resize().
    void finish() { out_.resize(used_); }

private:
    // Borrowed: the string must outlive the buffer and must not change elsewhere meanwhile,
    // because `used_` is an index into it.
    std::string& out_;
    std::size_t used_;
};

// Methods that write a whole statement start with the indentation and end with the line break.
// Those for values, paths and references write only their piece of the current line, and the two
// metadata writers continue the line of the name before them and finish it. A new method has to
// keep to one of these habits or lines run together.
class UsdaTextWriter {
public:
    UsdaTextWriter(const Layer& layer, std::string& out) : layer_(layer), text_(out) {}

    void write()
    {
        // Called only to grow the string ahead of time, so the returned pointer is dropped. The
        // guess may be too low; room() then grows the string again later.
        text_.room(estimatedSize());
        text_.put("#usda 1.0\n");
        writeLayerMetadata();
        const PrimSpec& root = layer_.pseudoRoot();
        for (const Token& child : root.children) {
            text_.put('\n');
            writePrim(Path::absoluteRoot().appendChild(child.str()), 0);
        }
        text_.finish();
    }

private:
    // Does not return, so a caller such as specAt() can go on to use the pointer it has just
    // checked.
    [[noreturn]] static void fail(std::string message) { throw WriteFailure{std::move(message)}; }

    // A generous guess of the text's size, reserved at once so that the large arrays of a
    // mesh are not copied again and again while the text grows: three characters per byte of
    // value storage covers the numbers with their separators.
    std::size_t estimatedSize() const
    {
        // For example, a layer whose one property has a default value with storageBytes() of 1200
        // gives 4096 + 64 + 3600 = 7760.
        std::size_t bytes = 4096;
        for (const auto& [path, property] : layer_.properties()) {
            if (property.defaultValue)
                bytes += 64 + property.defaultValue->storageBytes() * 3;
            for (const auto& sample : property.timeSamples)
                bytes += 64 + sample.second.storageBytes() * 3;
        }
        return bytes;
    }

    // Indentation shows nesting up to a depth a reader can follow; below that, lines keep the
    // same indentation, so that a deep hierarchy does not make the text grow with the square
    // of its depth.
    void indent(int depth)
    {
        // Depth 40 thus gets the same 128 spaces as depth 32.
        constexpr int kMaxIndentDepth = 32;
        for (int i = 0; i < std::min(depth, kMaxIndentDepth); ++i)
            text_.put("    ");
    }

    // ---- Scalars and values ----

    void quoted(std::string_view text)
    {
        text_.put('"');
        for (char c : text) {
            // Written as they are, these characters would end the string, start an escape or break
            // the line. Other bytes, those of UTF-8 sequences included, pass through unchanged.
            switch (c) {
            case '"': text_.put("\\\""); break;
            case '\\': text_.put("\\\\"); break;
            case '\n': text_.put("\\n"); break;
            case '\t': text_.put("\\t"); break;
            case '\r': text_.put("\\r"); break;
            case '\0': text_.put("\\0"); break;
            default: text_.put(c);
            }
        }
        text_.put('"');
    }

    void asset(std::string_view path)
    {
        const std::string_view fence = path.find('@') == std::string_view::npos ? "@" : "@@@";
        if (fence.size() == 3 && path.find("@@@") != std::string_view::npos)
            fail("the asset path '" + std::string(path) + "' holds \"@@@\"");
        text_.put(fence);
        text_.put(path);
        text_.put(fence);
    }

    void path(const Path& path)
    {
        text_.put('<');
        text_.put(path.text());
        text_.put('>');
    }

    template <class T>
    void real(T value)
    {
        text_.commit(numberAt(text_.room(kNumberRoom), value));
    }

    // Inside values a bool is 1 or 0; metadata flags go through optionalBool() instead, which
    // writes true or false.
    void scalar(bool value) { text_.put(value ? '1' : '0'); }
    void scalar(std::int32_t value) { text_.number(value); }
    void scalar(std::int64_t value) { text_.number(value); }
    void scalar(std::uint32_t value) { text_.number(value); }
    void scalar(std::uint8_t value) { text_.number(static_cast<std::uint32_t>(value)); }
    void scalar(std::uint64_t value) { text_.number(value); }
    void scalar(float value) { real(value); }
    void scalar(double value) { real(value); }
    // A float can represent each half value exactly, so the widening loses nothing.
    void scalar(Half value) { real(value.toFloat()); }
    void scalar(const std::string& value) { quoted(value); }
    void scalar(const Token& value) { quoted(value.str()); }
    void scalar(const AssetPath& value) { asset(value.authored); }

    // A number straight into reserved room (at least kNumberRoom bytes).
    static constexpr std::size_t kNumberRoom = 32;
    // Does not touch the buffer; the caller commits the returned end. Integers skip the NaN check,
    // and infinities pass it and come out as inf or -inf. Without a precision std::to_chars gives
    // the shortest text that reads back as the same value, so 0.1f is written 0.1, and a double
    // needs at most 24 characters.
    template <class T>
    static char* numberAt(char* at, T value)
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(value))
                fail("NaN cannot be written");
        }
        return std::to_chars(at, at + kNumberRoom, value).ptr;
    }

    template <class T, std::size_t N>
    void tuple(const std::array<T, N>& values)
    {
        // Element types that are not arithmetic, Half among them, take the slower way below, one
        // scalar() call each.
        if constexpr (std::is_arithmetic_v<T>) {
            // The whole tuple in one reservation: the arrays of points, normals and texture
            // coordinates are most of a mesh layer's text.
            char* at = text_.room(N * (kNumberRoom + 2) + 2);
            *at++ = '(';
            // For N = 3 the reservation is 3 * 34 + 2 = 104 characters, against at most 3 * 32 for
            // the numbers, 4 for the separators and 2 for the parentheses. Nothing in the loop may
            // call room(), or `at` could be left pointing into old storage.
            for (std::size_t i = 0; i < N; ++i) {
                if (i) {
                    *at++ = ',';
                    *at++ = ' ';
                }
                at = numberAt(at, values[i]);
            }
            *at++ = ')';
            text_.commit(at);
            return;
        }
        text_.put('(');
        for (std::size_t i = 0; i < N; ++i) {
            if (i)
                text_.put(", ");
            scalar(values[i]);
        }
        text_.put(')');
    }

    template <class T, int N>
    void scalar(const Vec<T, N>& value)
    {
        tuple(value.v);
    }

    // The real part comes first, then the three imaginary ones, so the identity rotation is (1, 0,
    // 0, 0).
    template <class T>
    void scalar(const Quat<T>& value)
    {
        tuple(std::array<T, 4>{value.real, value.imaginary[0], value.imaginary[1], value.imaginary[2]});
    }

    // A tuple of row tuples: the 2 by 2 identity is written ((1, 0), (0, 1)). Each row is copied
    // into an array so that it goes through tuple() and its single reservation.
    template <int N>
    void scalar(const Matrix<N>& value)
    {
        text_.put('(');
        for (int row = 0; row < N; ++row) {
            if (row)
                text_.put(", ");
            std::array<double, N> values{};
            for (int column = 0; column < N; ++column)
                values[static_cast<std::size_t>(column)] = value.at(row, column);
            tuple(values);
        }
        text_.put(')');
    }

    // The type held decides the form: std::monostate gives None, a container a bracketed list and
    // anything else a single scalar. Containers are recognised by their allocator_type.
    // std::string has one too, so it is excluded by name; otherwise it would be written as a list
    // of characters.
    void value(const Value& held)
    {
        std::visit(
            [&](const auto& item) {
                using Held = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<Held, std::monostate>) {
                    text_.put("None");
                } else if constexpr (requires { typename Held::allocator_type; } &&
                                     !std::is_same_v<Held, std::string>) {
                    using Element = typename Held::value_type;
                    text_.put('[');
                    const std::size_t count = item.size();
                    for (std::size_t i = 0; i < count; ++i) {
                        // bool counts as arithmetic, but std::to_chars does not accept it, so bool
                        // elements go through scalar() and become 1 or 0.
                        if constexpr (std::is_arithmetic_v<Element> && !std::is_same_v<Element, bool>) {
                            // Separator and number in one reservation.
                            char* at = text_.room(kNumberRoom + 2);
                            if (i) {
                                *at++ = ',';
                                *at++ = ' ';
                            }
                            text_.commit(numberAt(at, item[i]));
                        } else {
                            if (i)
                                text_.put(", ");
                            // The cast turns a proxy, such as the one std::vector<bool> returns
                            // for an element, into the element type, so that the matching scalar()
                            // overload is chosen.
                            scalar(static_cast<Element>(item[i]));
                        }
                    }
                    text_.put(']');
                } else {
                    scalar(item);
                }
            },
            held.storage());
    }

    // A single item stands bare unless `alwaysBracketed` is set: one path gives </A>, two give
    // [</A>, </B>].
    template <class T, class WriteItem>
    void itemList(const std::vector<T>& items, WriteItem writeItem, bool alwaysBracketed = false)
    {
        if (items.size() == 1 && !alwaysBracketed) {
            writeItem(items.front());
            return;
        }
        text_.put('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i)
                text_.put(", ");
            writeItem(items[i]);
        }
        text_.put(']');
    }

    // An identity offset writes nothing. Otherwise both numbers are written, even if just one
    // differs: (offset = 10; scale = 1).
    void layerOffset(const LayerOffset& offset)
    {
        if (offset.isIdentity())
            return;
        text_.put(" (offset = ");
        real(offset.offset);
        text_.put("; scale = ");
        real(offset.scale);
        text_.put(')');
    }

    void reference(const Reference& item)
    {
        if (!item.assetPath.empty())
            asset(item.assetPath);
        // With both parts set the result is @a.usd@</Model>; without a prim path only the asset is
        // written. If the asset path is empty, the prim path is written whatever it holds, so that
        // an item in a list is not left blank.
        if (!item.primPath.isEmpty() || item.assetPath.empty())
            path(item.primPath);
        layerOffset(item.layerOffset);
    }

    // ---- Metadata ----

    void metadataLine(int depth, std::string_view key)
    {
        indent(depth);
        text_.put(key);
        text_.put(" = ");
    }

    void endLine() { text_.put('\n'); }

    template <class T, class WriteItem>
    void listOp(int depth, std::string_view key, const ListOp<T>& op, WriteItem writeItem, bool alwaysBracketed = false)
    {
        const auto edit = [&](std::string_view prefix, const std::vector<T>& items) {
            indent(depth);
            text_.put(prefix);
            text_.put(key);
            text_.put(" = ");
            if (items.empty())
                text_.put("[]");
            else
                itemList(items, writeItem, alwaysBracketed);
            endLine();
        };
        // An explicit list is a statement even when it has no items: it is written as `key = []`,
        // so that it stays different from a list that was not authored at all. The edits below are
        // skipped when empty.
        if (op.isExplicit)
            edit("", op.explicitItems);
        forEachListEdit(op, edit);
    }

    // The edits of a list op that is not explicit, each with the keyword of its statement.
    template <class T, class Edit>
    static void forEachListEdit(const ListOp<T>& op, Edit&& edit)
    {
        // The table points into `op` and lives only for this call. Its order is the order of the
        // statements in the text, for metadata as well as for targets and connections.
        const std::pair<const char*, const std::vector<T>*> edits[] = {
            {"delete ", &op.deletedItems},  {"add ", &op.addedItems},       {"prepend ", &op.prependedItems},
            {"append ", &op.appendedItems}, {"reorder ", &op.orderedItems},
        };
        for (const auto& [keyword, items] : edits)
            if (!items->empty())
                edit(keyword, *items);
    }

    void opaque(int depth, const std::vector<OpaqueMetadata>& entries)
    {
        for (const OpaqueMetadata& entry : entries) {
            metadataLine(depth, entry.key);
            // Copied without quoting or checking, so the text must already be valid USDA for the
            // right side of the statement.
            text_.put(entry.text);
            endLine();
        }
    }

    template <class T>
    void optionalReal(int depth, std::string_view key, const std::optional<T>& value)
    {
        // Only an unset value is left out; one that is set to 0 is still written.
        if (!value)
            return;
        metadataLine(depth, key);
        real(*value);
        endLine();
    }

    void optionalToken(int depth, std::string_view key, const std::optional<Token>& value)
    {
        if (!value)
            return;
        metadataLine(depth, key);
        quoted(value->str());
        endLine();
    }

    void optionalBool(int depth, std::string_view key, const std::optional<bool>& value)
    {
        // The optional keeps "unset" apart from false, so `active = false` is written while an
        // unset flag leaves no line.
        if (!value)
            return;
        metadataLine(depth, key);
        text_.put(*value ? "true" : "false");
        endLine();
    }

    void docLine(int depth, const std::string& doc)
    {
        // There is no optional here: an empty string counts as no documentation.
        if (doc.empty())
            return;
        metadataLine(depth, "doc");
        quoted(doc);
        endLine();
    }

    void writeLayerMetadata()
    {
        const LayerMetadata& metadata = layer_.metadata();
        // Metadata equal to a default-constructed one leaves out the whole block, parentheses
        // included.
        if (metadata == LayerMetadata{})
            return;
        text_.put("(\n");
        // The comment is a bare string without a key and comes before the keyed entries.
        if (!metadata.comment.empty()) {
            indent(1);
            quoted(metadata.comment);
            endLine();
        }
        if (!metadata.defaultPrim.empty())
            optionalToken(1, "defaultPrim", metadata.defaultPrim);
        docLine(1, metadata.doc);
        optionalReal(1, "endTimeCode", metadata.endTimeCode);
        optionalReal(1, "framesPerSecond", metadata.framesPerSecond);
        optionalReal(1, "metersPerUnit", metadata.metersPerUnit);
        optionalReal(1, "startTimeCode", metadata.startTimeCode);
        if (!metadata.subLayers.empty()) {
            metadataLine(1, "subLayers");
            text_.put('[');
            for (std::size_t i = 0; i < metadata.subLayers.size(); ++i) {
                // Each sublayer carries its own offset behind its path, as in [@a.usd@, @b.usd@
                // (offset = 10; scale = 1)].
                text_.put(i ? ", " : "");
                asset(metadata.subLayers[i].assetPath);
                layerOffset(metadata.subLayers[i].layerOffset);
            }
            text_.put(']');
            endLine();
        }
        optionalReal(1, "timeCodesPerSecond", metadata.timeCodesPerSecond);
        optionalToken(1, "upAxis", metadata.upAxis);
        opaque(1, metadata.other);
        text_.put(")\n");
    }

    // Has to name each field that writePrimMetadata() writes. A field added there but not here
    // would be lost on prims where it is the only one set.
    static bool hasPrimMetadata(const PrimSpec& prim)
    {
        return !prim.doc.empty() || prim.kind || prim.active || prim.instanceable || prim.hidden ||
               !prim.apiSchemas.empty() || !prim.references.empty() || !prim.payloads.empty() ||
               !prim.inherits.empty() || !prim.specializes.empty() || !prim.variantSetNames.empty() ||
               !prim.variantSelections.empty() || !prim.otherMetadata.empty();
    }

    // Serves prims and variant bodies alike. It is called with the line still open behind the
    // quoted name and ends that line in both cases, so writeBody() can begin on a fresh one.
    void writePrimMetadata(const PrimSpec& prim, int depth)
    {
        if (!hasPrimMetadata(prim)) {
            endLine();
            return;
        }
        text_.put(" (\n");
        const int inner = depth + 1;
        docLine(inner, prim.doc);
        optionalBool(inner, "active", prim.active);
        // A token list is always written as a list: readers refuse a bare "name" there.
        listOp(
            inner, "apiSchemas", prim.apiSchemas, [&](const Token& item) { quoted(item.str()); }, true);
        optionalBool(inner, "hidden", prim.hidden);
        listOp(inner, "inherits", prim.inherits, [&](const Path& item) { path(item); });
        optionalBool(inner, "instanceable", prim.instanceable);
        optionalToken(inner, "kind", prim.kind);
        listOp(inner, "payload", prim.payloads, [&](const Reference& item) { reference(item); });
        listOp(inner, "references", prim.references, [&](const Reference& item) { reference(item); });
        listOp(inner, "specializes", prim.specializes, [&](const Path& item) { path(item); });
        if (!prim.variantSelections.empty()) {
            metadataLine(inner, "variants");
            text_.put("{\n");
            // Selections form a dictionary with typed entries, so each line reads like `string
            // shape = "round"`.
            for (const auto& [set, selection] : prim.variantSelections) {
                indent(inner + 1);
                text_.put("string ");
                text_.put(set);
                text_.put(" = ");
                quoted(selection);
                endLine();
            }
            indent(inner);
            text_.put("}\n");
        }
        // These names come from `variantSetNames`, while the blocks in the prim's body come from
        // `variantSets`; the two are written independently of each other.
        listOp(inner, "variantSets", prim.variantSetNames, [&](const std::string& item) { quoted(item); });
        opaque(inner, prim.otherMetadata);
        indent(depth);
        text_.put(")\n");
    }

    // ---- Prims and properties ----

    // The prim record a list of names refers to; the lists are open to callers, so a name
    // without a record is an error rather than a crash.
    const PrimSpec& specAt(const Path& path) const
    {
        const PrimSpec* record = layer_.prim(path);
        if (!record)
            fail("the prim <" + path.text() + "> is listed but has no record in the layer");
        return *record;
    }

    void writePrim(const Path& primPath, int depth)
    {
        const PrimSpec& prim = specAt(primPath);
        indent(depth);
        // Whatever is neither Def nor Class is written as over. A prim without a type name goes
        // straight on to its quoted name, as in `def "A"`.
        text_.put(prim.specifier == Specifier::Def ? "def " : prim.specifier == Specifier::Class ? "class " : "over ");
        if (!prim.typeName.empty()) {
            text_.put(prim.typeName.str());
            text_.put(' ');
        }
        quoted(primPath.name());
        writePrimMetadata(prim, depth);
        writeBody(primPath, prim, depth);
    }

    void tokenArray(const std::vector<Token>& tokens)
    {
        text_.put('[');
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            text_.put(i ? ", " : "");
            quoted(tokens[i].str());
        }
        text_.put(']');
    }

    // Writes the braces and what is between them: order statements, properties, child prims, then
    // variant sets. It recurses through writePrim() for children and calls itself for variants;
    // `depth` affects the indentation only.
    void writeBody(const Path& primPath, const PrimSpec& prim, int depth)
    {
        indent(depth);
        text_.put("{\n");
        const int inner = depth + 1;
        // The orders are optional lists, so one that is set but empty is still written, as [].
        if (prim.primOrder) {
            indent(inner);
            text_.put("reorder nameChildren = ");
            tokenArray(*prim.primOrder);
            endLine();
        }
        if (prim.propertyOrder) {
            indent(inner);
            text_.put("reorder properties = ");
            tokenArray(*prim.propertyOrder);
            endLine();
        }
        for (const Token& name : prim.properties)
            writeProperty(primPath.appendProperty(name.str()), inner);
        for (const Token& child : prim.children) {
            text_.put('\n');
            writePrim(primPath.appendChild(child.str()), inner);
        }
        for (const VariantSetSpec& set : prim.variantSets) {
            text_.put('\n');
            indent(inner);
            text_.put("variantSet ");
            quoted(set.name);
            text_.put(" = {\n");
            for (const std::string& variant : set.variants) {
                // A variant's content is a prim record of its own, stored under the path with the
                // selection appended. It therefore gets metadata, properties, children and nested
                // variant sets like any prim, but only the variant's name goes in front of it,
                // without specifier or type.
                const Path bodyPath = primPath.appendVariantSelection(set.name, variant);
                const PrimSpec& body = specAt(bodyPath);
                indent(inner + 1);
                quoted(variant);
                writePrimMetadata(body, inner + 1);
                writeBody(bodyPath, body, inner + 1);
            }
            indent(inner);
            text_.put("}\n");
        }
        indent(depth);
        text_.put("}\n");
    }

    // Must cover the fields writePropertyMetadata() writes. writeProperty() also asks it whether a
    // plain declaration is needed to hang the metadata on.
    static bool hasPropertyMetadata(const PropertySpec& property)
    {
        return property.interpolation || property.elementSize || property.colorSpace || !property.doc.empty() ||
               !property.otherMetadata.empty();
    }

    void writePropertyMetadata(const PropertySpec& property, int depth)
    {
        if (!hasPropertyMetadata(property)) {
            endLine();
            return;
        }
        text_.put(" (\n");
        const int inner = depth + 1;
        optionalToken(inner, "colorSpace", property.colorSpace);
        docLine(inner, property.doc);
        if (property.elementSize) {
            metadataLine(inner, "elementSize");
            text_.number(*property.elementSize);
            endLine();
        }
        optionalToken(inner, "interpolation", property.interpolation);
        opaque(inner, property.otherMetadata);
        indent(depth);
        text_.put(")\n");
    }

    // Writes the part that the statements of one property share, such as `custom uniform float a`,
    // and leaves the line open for a suffix, a value or metadata.
    void declaration(const PropertySpec& property, const std::string& name, int depth)
    {
        indent(depth);
        if (property.custom)
            text_.put("custom ");
        if (property.variability == Variability::Uniform)
            text_.put("uniform ");
        if (property.isRelationship) {
            text_.put("rel ");
        } else {
            text_.put(property.typeName.str());
            text_.put(' ');
        }
        text_.put(name);
    }

    // Compares both the element type and whether it is an array, so a single float held by a
    // float[] attribute is refused. An empty value fits any type, since it is written as None.
    void checkType(const Path& propertyPath, const DeclaredType& declared, const Value& held)
    {
        if (held.empty() || (held.type() == declared.type && held.isArray() == declared.isArray))
            return;
        // Dereferenced without a check because writeProperty(), the caller, has already found the
        // record at this path.
        const PropertySpec& property = *layer_.property(propertyPath);
        fail("attribute <" + propertyPath.text() + "> is declared " + property.typeName.str() +
             " but holds a value of type " + held.typeName());
    }

    // One property may need several statements: a declaration with default value and metadata,
    // then time samples, an explicit connection list and list edits. Each of them repeats the type
    // and name.
    void writeProperty(const Path& propertyPath, int depth)
    {
        const PropertySpec* found = layer_.property(propertyPath);
        if (!found)
            fail("the property <" + propertyPath.text() + "> is listed but has no record in the layer");
        const PropertySpec& property = *found;
        const std::string name = propertyPath.name();
        const auto writePath = [&](const Path& item) { path(item); };
        if (property.isRelationship) {
            const ListOp<Path>& targets = property.targets;
            // A relationship with only list edits needs no plain statement, as the edits declare
            // it themselves. Metadata does need one, and so does a relationship without any
            // targets, which would otherwise vanish from the text.
            if (targets.isExplicit || hasPropertyMetadata(property) || targets.empty()) {
                declaration(property, name, depth);
                if (targets.isExplicit) {
                    text_.put(" = ");
                    // An explicit but empty list is None for targets and connections, whereas
                    // listOp() writes [] for metadata.
                    if (targets.explicitItems.empty())
                        text_.put("None");
                    else
                        itemList(targets.explicitItems, writePath);
                }
                writePropertyMetadata(property, depth);
            }
            pathListEdits(property, name, depth, targets, "");
            return;
        }
        DeclaredType declared;
        // Looked up before anything is written, so an unknown type is refused even on an attribute
        // without a value.
        if (!lookUpTypeName(property.typeName.str(), declared))
            fail("attribute <" + propertyPath.text() + "> has the unknown type '" + property.typeName.str() + "'");
        const bool samplesOrConnections = !property.timeSamples.empty() || !property.connections.empty();
        // An attribute with time samples alone gets just the .timeSamples statement. With neither
        // value, samples nor connections it still gets a bare `float a`, which keeps it in the
        // layer when the text is read back.
        if (property.defaultValue || hasPropertyMetadata(property) || !samplesOrConnections) {
            declaration(property, name, depth);
            if (property.defaultValue) {
                checkType(propertyPath, declared, *property.defaultValue);
                text_.put(" = ");
                value(*property.defaultValue);
            }
            writePropertyMetadata(property, depth);
        }
        if (!property.timeSamples.empty()) {
            declaration(property, name, depth);
            text_.put(".timeSamples = {\n");
            // Each sample is checked on its own, as one sample may hold another type than the
            // next. The comma also follows the last entry.
            for (const auto& [time, sample] : property.timeSamples) {
                checkType(propertyPath, declared, sample);
                indent(depth + 1);
                real(time);
                text_.put(": ");
                value(sample);
                text_.put(",\n");
            }
            indent(depth);
            text_.put("}\n");
        }
        const ListOp<Path>& connections = property.connections;
        if (connections.isExplicit) {
            declaration(property, name, depth);
            text_.put(".connect = ");
            if (connections.explicitItems.empty())
                text_.put("None");
            else
                itemList(connections.explicitItems, writePath);
            endLine();
        }
        pathListEdits(property, name, depth, connections, ".connect");
    }

    // The list edits of targets or connections that are not explicit, one statement each
    // ("prepend rel a = …", "delete float b.connect = …"); the suffix follows the name.
    void pathListEdits(const PropertySpec& property, const std::string& name, int depth, const ListOp<Path>& op,
                       std::string_view suffix)
    {
        forEachListEdit(op, [&](const char* keyword, const std::vector<Path>& items) {
            indent(depth);
            text_.put(keyword);
            // The keyword comes before the declaration and the line is already indented, hence
            // depth 0 here.
            declaration(property, name, 0);
            text_.put(suffix);
            text_.put(" = ");
            itemList(items, [&](const Path& item) { path(item); });
            endLine();
        });
    }

    const Layer& layer_;
    TextBuffer text_;
};

} // namespace

// Appends to `out` rather than replacing its content. On failure `out` has its old length and
// content again, and the Result carries the message.
qvn::Result writeUsda(const Layer& layer, std::string& out)
{
    const std::size_t start = out.size();
    UsdaTextWriter writer(layer, out);
    try {
        writer.write();
    } catch (const WriteFailure& failure) {
        // Removes both the partial text and the spare room that finish() did not get to cut off.
        out.resize(start);
        return qvn::Result::failure(failure.message);
    }
    return {};
}

} // namespace qvnusd
