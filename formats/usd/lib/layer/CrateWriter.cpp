#include "formats/usd/lib/layer/CrateWriter.h"

#include "formats/usd/lib/layer/CrateCoding.h"
#include "formats/usd/lib/layer/Layer.h"

#include <lz4.h>

#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace qvnusd {
namespace {

using crate::CrateSpecType;
using crate::CrateType;
using crate::ValueRep;

// The path element a path adds to its parent: the prim or property name, or the variant
// selection "{set=variant}".
std::string pathElement(const Path& path)
{
    if (path.isVariantSelectionPath())
        return path.elementText();
    return path.name();
}

CrateType crateTypeOf(ValueType type)
{
    switch (type) {
    case ValueType::Bool: return CrateType::Bool;
    case ValueType::Int: return CrateType::Int;
    case ValueType::Int64: return CrateType::Int64;
    case ValueType::UInt: return CrateType::UInt;
    case ValueType::Half: return CrateType::Half;
    case ValueType::Float: return CrateType::Float;
    case ValueType::Double: return CrateType::Double;
    case ValueType::String: return CrateType::String;
    case ValueType::Token: return CrateType::Token;
    case ValueType::Asset: return CrateType::AssetPath;
    case ValueType::Float2: return CrateType::Vec2f;
    case ValueType::Float3: return CrateType::Vec3f;
    case ValueType::Float4: return CrateType::Vec4f;
    case ValueType::Double2: return CrateType::Vec2d;
    case ValueType::Double3: return CrateType::Vec3d;
    case ValueType::Double4: return CrateType::Vec4d;
    case ValueType::Int2: return CrateType::Vec2i;
    case ValueType::Int3: return CrateType::Vec3i;
    case ValueType::Int4: return CrateType::Vec4i;
    case ValueType::Half2: return CrateType::Vec2h;
    case ValueType::Half3: return CrateType::Vec3h;
    case ValueType::Half4: return CrateType::Vec4h;
    case ValueType::Quatf: return CrateType::Quatf;
    case ValueType::Quatd: return CrateType::Quatd;
    case ValueType::Matrix4d: return CrateType::Matrix4d;
    case ValueType::UChar: return CrateType::UChar;
    case ValueType::UInt64: return CrateType::UInt64;
    case ValueType::Quath: return CrateType::Quath;
    case ValueType::Matrix2d: return CrateType::Matrix2d;
    case ValueType::Matrix3d: return CrateType::Matrix3d;
    }
    return CrateType::Invalid;
}

// A node of the path tree: children in the order they were first registered.
struct PathNode {
    Path path;
    std::uint32_t index = 0;
    std::vector<std::size_t> children;
};

struct FieldKey {
    std::uint32_t token;
    std::uint64_t rep;
    bool operator<(const FieldKey& other) const { return token != other.token ? token < other.token : rep < other.rep; }
};

struct SpecEntry {
    std::uint32_t path;
    std::uint32_t fieldSet;
    CrateSpecType type;
};

class CrateBuilder {
public:
    CrateBuilder()
    {
        out_.assign(crate::kCrateHeaderBytes, '\0');
        // Token 0 is the empty token, so no property name is ever token 0 (a property element
        // is stored as the negated token index).
        token("");
        nodes_.push_back(PathNode{Path::absoluteRoot(), 0, {}});
        pathIndex_.emplace(Path::absoluteRoot(), 0);
    }

    qvn::Result build(const Layer& layer, std::string& result);

private:
    // Tables.
    std::uint32_t token(const std::string& text)
    {
        const auto [found, added] = tokenIndex_.emplace(text, static_cast<std::uint32_t>(tokens_.size()));
        if (added)
            tokens_.push_back(text);
        return found->second;
    }
    std::uint32_t string(const std::string& text)
    {
        const auto [found, added] = stringIndex_.emplace(text, static_cast<std::uint32_t>(strings_.size()));
        if (added)
            strings_.push_back(token(text));
        return found->second;
    }
    std::uint32_t path(const Path& path)
    {
        if (path.isEmpty())
            return ~std::uint32_t{0};
        if (const auto found = pathIndex_.find(path); found != pathIndex_.end())
            return nodes_[found->second].index;
        const Path parentPath = path.parent();
        this->path(parentPath.isEmpty() ? Path::absoluteRoot() : parentPath);
        const std::size_t parentNode = pathIndex_.at(parentPath.isEmpty() ? Path::absoluteRoot() : parentPath);
        const std::size_t node = nodes_.size();
        nodes_.push_back(PathNode{path, static_cast<std::uint32_t>(node), {}});
        nodes_[parentNode].children.push_back(node);
        pathIndex_.emplace(path, node);
        token(pathElement(path));
        return static_cast<std::uint32_t>(node);
    }

    // Raw output.
    std::uint64_t here() const { return out_.size(); }
    template <class T>
    void put(const T& value)
    {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out_.append(bytes, sizeof(T));
    }
    void putBytes(const std::string& bytes) { out_ += bytes; }
    void putCompressedIntegers(const std::vector<std::int32_t>& values)
    {
        const std::string packed = crate::compressIntegers(values);
        put<std::uint64_t>(packed.size());
        putBytes(packed);
    }
    void putIndexVector(const std::vector<std::uint32_t>& indices)
    {
        put<std::uint64_t>(indices.size());
        for (const std::uint32_t index : indices)
            put(index);
    }

    // Values.
    ValueRep inlined(CrateType type, std::uint64_t payload) { return ValueRep::make(type, true, false, payload); }
    ValueRep packValue(const Value& value);
    template <class T>
    ValueRep packScalar(CrateType type, const T& value);
    template <class T>
    ValueRep packArray(CrateType type, const std::vector<T>& values);
    ValueRep packTokens(const std::vector<Token>& tokens);
    ValueRep packStrings(const std::vector<std::string>& strings);
    ValueRep packTimeSamples(const TimeSamples& samples);
    ValueRep packLayerOffsets(const std::vector<SubLayer>& subLayers);
    ValueRep packVariantSelections(const std::vector<std::pair<std::string, std::string>>& selections);
    template <class T, class PutItem>
    ValueRep packListOp(CrateType type, const ListOp<T>& op, PutItem putItem);
    ValueRep packTokenListOp(const ListOp<Token>& op);
    ValueRep packStringListOp(const ListOp<std::string>& op);
    ValueRep packPathListOp(const ListOp<Path>& op);
    ValueRep packReferenceListOp(CrateType type, const ListOp<Reference>& op);

    // Prim and property records.
    using Fields = std::vector<std::uint32_t>;
    void addField(Fields& fields, const char* name, ValueRep rep)
    {
        const FieldKey key{token(name), rep.bits};
        const auto [found, added] = fieldIndex_.emplace(key, static_cast<std::uint32_t>(fields_.size()));
        if (added)
            fields_.push_back(key);
        fields.push_back(found->second);
    }
    void addOpaque(Fields& fields, const std::vector<OpaqueMetadata>& entries)
    {
        for (const OpaqueMetadata& entry : entries)
            addField(fields, entry.key.c_str(), inlined(CrateType::UnregisteredValue, string(entry.text)));
    }
    void addSpec(const Path& specPath, const Fields& fields, CrateSpecType type)
    {
        const auto [found, added] = fieldSetIndex_.emplace(fields, static_cast<std::uint32_t>(fieldSets_.size()));
        if (added) {
            fieldSets_.insert(fieldSets_.end(), fields.begin(), fields.end());
            fieldSets_.push_back(crate::kFieldSetEnd);
        }
        layerRecords_.push_back(SpecEntry{path(specPath), found->second, type});
    }
    void writeLayerMetadata(const Layer& layer, Fields& fields);
    void writePrim(const Layer& layer, const Path& primPath, const PrimSpec& prim);
    void writeProperty(const Path& propertyPath, const PropertySpec& property);

    // Sections.
    struct Section {
        const char* name;
        std::uint64_t start;
        std::uint64_t size;
    };
    qvn::Result writeTokens();
    void writeStrings();
    void writeFields();
    void writeFieldSets();
    void writePaths();
    void writeSpecs();
    void writeTableOfContents();

    std::string out_;
    std::vector<std::string> tokens_;
    std::unordered_map<std::string, std::uint32_t> tokenIndex_;
    std::vector<std::uint32_t> strings_;
    std::unordered_map<std::string, std::uint32_t> stringIndex_;
    std::vector<PathNode> nodes_;
    std::unordered_map<Path, std::size_t> pathIndex_;
    std::vector<FieldKey> fields_;
    std::map<FieldKey, std::uint32_t> fieldIndex_;
    std::vector<std::uint32_t> fieldSets_;
    std::map<Fields, std::uint32_t> fieldSetIndex_;
    std::vector<SpecEntry> layerRecords_;
    std::vector<Section> sections_;
};

template <class T>
ValueRep CrateBuilder::packScalar(CrateType type, const T& value)
{
    const std::uint64_t at = here();
    put(value);
    return ValueRep::make(type, false, false, at);
}

template <class T>
ValueRep CrateBuilder::packArray(CrateType type, const std::vector<T>& values)
{
    if (values.empty())
        return ValueRep::make(type, false, true, 0);
    const std::uint64_t at = here();
    put<std::uint64_t>(values.size());
    bool compressed = false;
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>) {
        if (values.size() >= crate::kMinCompressedArraySize) {
            std::vector<std::int32_t> signedValues(values.size());
            std::memcpy(signedValues.data(), values.data(), values.size() * sizeof(T));
            putCompressedIntegers(signedValues);
            compressed = true;
        }
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (values.size() >= crate::kMinCompressedArraySize) {
            const std::string packed = crate::compressIntegers(std::span<const std::int64_t>(values));
            put<std::uint64_t>(packed.size());
            putBytes(packed);
            compressed = true;
        }
    }
    if (!compressed) {
        if constexpr (std::is_same_v<T, bool>) {
            for (const bool item : values)
                put<std::uint8_t>(item ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::string>) {
            for (const std::string& item : values)
                put(string(item));
        } else if constexpr (std::is_same_v<T, Token>) {
            for (const Token& item : values)
                put(token(item.str()));
        } else if constexpr (std::is_same_v<T, AssetPath>) {
            for (const AssetPath& item : values)
                put(token(item.authored));
        } else if constexpr (std::is_same_v<T, Quatf> || std::is_same_v<T, Quatd> || std::is_same_v<T, Quath>) {
            for (const auto& item : values) {
                put(item.imaginary);
                put(item.real);
            }
        } else {
            static_assert(std::is_trivially_copyable_v<T>);
            const std::size_t bytes = values.size() * sizeof(T);
            const std::size_t start = out_.size();
            out_.resize(start + bytes);
            std::memcpy(out_.data() + start, values.data(), bytes);
        }
    }
    ValueRep rep = ValueRep::make(type, false, true, at);
    if (compressed)
        rep.bits |= ValueRep::kCompressedBit;
    return rep;
}

ValueRep CrateBuilder::packValue(const Value& value)
{
    if (value.empty())
        return inlined(CrateType::ValueBlock, 0);
    const CrateType type = crateTypeOf(value.type());
    return std::visit(
        [&](const auto& held) -> ValueRep {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::monostate>) {
                return inlined(CrateType::ValueBlock, 0);
            } else if constexpr (requires { typename Held::allocator_type; } && !std::is_same_v<Held, std::string>) {
                return packArray(type, held);
            } else if constexpr (std::is_same_v<Held, bool>) {
                return inlined(type, held ? 1 : 0);
            } else if constexpr (std::is_same_v<Held, std::int32_t> || std::is_same_v<Held, std::uint32_t> ||
                                 std::is_same_v<Held, float>) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &held, sizeof(bits));
                return inlined(type, bits);
            } else if constexpr (std::is_same_v<Held, Half>) {
                return inlined(type, held.bits);
            } else if constexpr (std::is_same_v<Held, double>) {
                // A double that a float holds exactly is inlined as that float.
                const float narrow = static_cast<float>(held);
                if (static_cast<double>(narrow) == held) {
                    std::uint32_t bits = 0;
                    std::memcpy(&bits, &narrow, sizeof(bits));
                    return inlined(type, bits);
                }
                return packScalar(type, held);
            } else if constexpr (std::is_same_v<Held, std::string>) {
                return inlined(type, string(held));
            } else if constexpr (std::is_same_v<Held, Token>) {
                return inlined(type, token(held.str()));
            } else if constexpr (std::is_same_v<Held, AssetPath>) {
                return inlined(type, token(held.authored));
            } else if constexpr (std::is_same_v<Held, std::uint8_t>) {
                return inlined(type, held);
            } else if constexpr (std::is_same_v<Held, Quatf> || std::is_same_v<Held, Quatd> ||
                                 std::is_same_v<Held, Quath>) {
                const std::uint64_t at = here();
                put(held.imaginary);
                put(held.real);
                return ValueRep::make(type, false, false, at);
            } else {
                return packScalar(type, held);
            }
        },
        value.storage());
}

ValueRep CrateBuilder::packTokens(const std::vector<Token>& tokens)
{
    std::vector<std::uint32_t> indices;
    for (const Token& item : tokens)
        indices.push_back(token(item.str()));
    const std::uint64_t at = here();
    putIndexVector(indices);
    return ValueRep::make(CrateType::TokenVector, false, false, at);
}

ValueRep CrateBuilder::packStrings(const std::vector<std::string>& strings)
{
    std::vector<std::uint32_t> indices;
    for (const std::string& item : strings)
        indices.push_back(string(item));
    const std::uint64_t at = here();
    putIndexVector(indices);
    return ValueRep::make(CrateType::StringVector, false, false, at);
}

// Time samples: a jump to the times (a value representation of a double vector), then a
// jump to the count and the value representations of the samples. Each jump counts from
// its own start.
ValueRep CrateBuilder::packTimeSamples(const TimeSamples& samples)
{
    std::vector<double> times;
    std::vector<ValueRep> values;
    for (const auto& [time, value] : samples) {
        times.push_back(time);
        values.push_back(packValue(value));
    }
    const std::uint64_t timesAt = here();
    put<std::uint64_t>(times.size());
    for (const double time : times)
        put(time);
    const ValueRep timesRep = ValueRep::make(CrateType::DoubleVector, false, false, timesAt);
    const std::uint64_t at = here();
    put<std::int64_t>(8);
    put(timesRep.bits);
    put<std::int64_t>(8);
    put<std::uint64_t>(values.size());
    for (const ValueRep rep : values)
        put(rep.bits);
    return ValueRep::make(CrateType::TimeSamples, false, false, at);
}

ValueRep CrateBuilder::packLayerOffsets(const std::vector<SubLayer>& subLayers)
{
    const std::uint64_t at = here();
    put<std::uint64_t>(subLayers.size());
    for (const SubLayer& subLayer : subLayers) {
        put(subLayer.layerOffset.offset);
        put(subLayer.layerOffset.scale);
    }
    return ValueRep::make(CrateType::LayerOffsetVector, false, false, at);
}

ValueRep CrateBuilder::packVariantSelections(const std::vector<std::pair<std::string, std::string>>& selections)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> indices;
    for (const auto& [set, variant] : selections)
        indices.emplace_back(string(set), string(variant));
    const std::uint64_t at = here();
    put<std::uint64_t>(indices.size());
    for (const auto& [set, variant] : indices) {
        put(set);
        put(variant);
    }
    return ValueRep::make(CrateType::VariantSelectionMap, false, false, at);
}

// A list op: the header byte of which lists are present, then each present list as a count
// and its items, in the order explicit, added, prepended, appended, deleted, ordered.
template <class T, class PutItem>
ValueRep CrateBuilder::packListOp(CrateType type, const ListOp<T>& op, PutItem putItem)
{
    std::uint8_t header = 0;
    if (op.isExplicit)
        header |= crate::kListOpIsExplicit | crate::kListOpHasExplicit;
    const std::pair<const std::vector<T>*, std::uint8_t> lists[] = {
        {&op.addedItems, crate::kListOpHasAdded},       {&op.prependedItems, crate::kListOpHasPrepended},
        {&op.appendedItems, crate::kListOpHasAppended}, {&op.deletedItems, crate::kListOpHasDeleted},
        {&op.orderedItems, crate::kListOpHasOrdered},
    };
    for (const auto& [items, bit] : lists)
        if (!items->empty())
            header |= bit;
    const std::uint64_t at = here();
    const auto putList = [&](const std::vector<T>& items) {
        put<std::uint64_t>(items.size());
        for (const T& item : items)
            putItem(item);
    };
    put(header);
    if (op.isExplicit)
        putList(op.explicitItems);
    for (const auto& [items, bit] : lists)
        if (!items->empty())
            putList(*items);
    return ValueRep::make(type, false, false, at);
}

ValueRep CrateBuilder::packTokenListOp(const ListOp<Token>& op)
{
    return packListOp(CrateType::TokenListOp, op, [&](const Token& item) { put(token(item.str())); });
}

ValueRep CrateBuilder::packStringListOp(const ListOp<std::string>& op)
{
    return packListOp(CrateType::StringListOp, op, [&](const std::string& item) { put(string(item)); });
}

ValueRep CrateBuilder::packPathListOp(const ListOp<Path>& op)
{
    return packListOp(CrateType::PathListOp, op, [&](const Path& item) { put(path(item)); });
}

ValueRep CrateBuilder::packReferenceListOp(CrateType type, const ListOp<Reference>& op)
{
    const bool withCustomData = type == CrateType::ReferenceListOp;
    return packListOp(type, op, [&](const Reference& item) {
        put(string(item.assetPath));
        put(path(item.primPath));
        put(item.layerOffset.offset);
        put(item.layerOffset.scale);
        if (withCustomData)
            put<std::uint64_t>(0);
    });
}

void CrateBuilder::writeLayerMetadata(const Layer& layer, Fields& fields)
{
    const LayerMetadata& metadata = layer.metadata();
    if (!metadata.comment.empty())
        addField(fields, "comment", inlined(CrateType::String, string(metadata.comment)));
    if (!metadata.doc.empty())
        addField(fields, "documentation", inlined(CrateType::String, string(metadata.doc)));
    if (!metadata.defaultPrim.empty())
        addField(fields, "defaultPrim", inlined(CrateType::Token, token(metadata.defaultPrim.str())));
    const auto addDouble = [&](const char* name, const std::optional<double>& value) {
        if (value)
            addField(fields, name, packValue(Value(*value)));
    };
    addDouble("metersPerUnit", metadata.metersPerUnit);
    if (metadata.upAxis)
        addField(fields, "upAxis", inlined(CrateType::Token, token(metadata.upAxis->str())));
    addDouble("startTimeCode", metadata.startTimeCode);
    addDouble("endTimeCode", metadata.endTimeCode);
    addDouble("timeCodesPerSecond", metadata.timeCodesPerSecond);
    addDouble("framesPerSecond", metadata.framesPerSecond);
    if (!metadata.subLayers.empty()) {
        std::vector<std::string> assets;
        for (const SubLayer& subLayer : metadata.subLayers)
            assets.push_back(subLayer.assetPath);
        addField(fields, "subLayers", packStrings(assets));
        addField(fields, "subLayerOffsets", packLayerOffsets(metadata.subLayers));
    }
    addOpaque(fields, metadata.other);
}

void CrateBuilder::writePrim(const Layer& layer, const Path& primPath, const PrimSpec& prim)
{
    Fields fields;
    const bool pseudoRoot = primPath.isAbsoluteRoot();
    if (pseudoRoot) {
        writeLayerMetadata(layer, fields);
    } else {
        addField(fields, "specifier", inlined(CrateType::Specifier, static_cast<std::uint64_t>(prim.specifier)));
        if (!prim.typeName.empty())
            addField(fields, "typeName", inlined(CrateType::Token, token(prim.typeName.str())));
        if (!prim.doc.empty())
            addField(fields, "documentation", inlined(CrateType::String, string(prim.doc)));
        if (prim.kind)
            addField(fields, "kind", inlined(CrateType::Token, token(prim.kind->str())));
        const auto addBool = [&](const char* name, const std::optional<bool>& value) {
            if (value)
                addField(fields, name, inlined(CrateType::Bool, *value ? 1 : 0));
        };
        addBool("active", prim.active);
        addBool("instanceable", prim.instanceable);
        addBool("hidden", prim.hidden);
        if (!prim.apiSchemas.empty())
            addField(fields, "apiSchemas", packTokenListOp(prim.apiSchemas));
        if (!prim.references.empty())
            addField(fields, "references", packReferenceListOp(CrateType::ReferenceListOp, prim.references));
        if (!prim.payloads.empty())
            addField(fields, "payload", packReferenceListOp(CrateType::PayloadListOp, prim.payloads));
        if (!prim.inherits.empty())
            addField(fields, "inheritPaths", packPathListOp(prim.inherits));
        if (!prim.specializes.empty())
            addField(fields, "specializes", packPathListOp(prim.specializes));
        if (!prim.variantSetNames.empty())
            addField(fields, "variantSetNames", packStringListOp(prim.variantSetNames));
        if (!prim.variantSelections.empty())
            addField(fields, "variantSelection", packVariantSelections(prim.variantSelections));
        if (prim.primOrder)
            addField(fields, "primOrder", packTokens(*prim.primOrder));
        if (prim.propertyOrder)
            addField(fields, "propertyOrder", packTokens(*prim.propertyOrder));
        addOpaque(fields, prim.otherMetadata);
        if (!prim.properties.empty())
            addField(fields, "properties", packTokens(prim.properties));
    }
    if (!prim.children.empty())
        addField(fields, "primChildren", packTokens(prim.children));
    if (!prim.variantSets.empty()) {
        std::vector<Token> names;
        for (const VariantSetSpec& set : prim.variantSets)
            names.emplace_back(set.name);
        addField(fields, "variantSetChildren", packTokens(names));
    }
    const CrateSpecType type = pseudoRoot                          ? CrateSpecType::PseudoRoot
                               : primPath.isVariantSelectionPath() ? CrateSpecType::Variant
                                                                   : CrateSpecType::Prim;
    addSpec(primPath, fields, type);

    for (const Token& name : prim.properties) {
        const Path propertyPath = primPath.appendProperty(name.str());
        if (const PropertySpec* property = layer.property(propertyPath))
            writeProperty(propertyPath, *property);
    }
    for (const Token& name : prim.children) {
        const Path childPath = primPath.appendChild(name.str());
        if (const PrimSpec* child = layer.prim(childPath))
            writePrim(layer, childPath, *child);
    }
    for (const VariantSetSpec& set : prim.variantSets) {
        Fields setFields;
        std::vector<Token> variants;
        for (const std::string& variant : set.variants)
            variants.emplace_back(variant);
        addField(setFields, "variantChildren", packTokens(variants));
        addSpec(primPath.appendVariantSelection(set.name, ""), setFields, CrateSpecType::VariantSet);
        for (const std::string& variant : set.variants) {
            const Path bodyPath = primPath.appendVariantSelection(set.name, variant);
            if (const PrimSpec* body = layer.prim(bodyPath))
                writePrim(layer, bodyPath, *body);
        }
    }
}

void CrateBuilder::writeProperty(const Path& propertyPath, const PropertySpec& property)
{
    Fields fields;
    if (property.custom)
        addField(fields, "custom", inlined(CrateType::Bool, 1));
    if (property.variability == Variability::Uniform)
        addField(fields, "variability", inlined(CrateType::Variability, 1));
    if (property.isRelationship) {
        if (!property.targets.empty())
            addField(fields, "targetPaths", packPathListOp(property.targets));
    } else {
        addField(fields, "typeName", inlined(CrateType::Token, token(property.typeName.str())));
        if (property.defaultValue)
            addField(fields, "default", packValue(*property.defaultValue));
        if (!property.timeSamples.empty())
            addField(fields, "timeSamples", packTimeSamples(property.timeSamples));
        if (!property.connections.empty())
            addField(fields, "connectionPaths", packPathListOp(property.connections));
    }
    if (property.interpolation)
        addField(fields, "interpolation", inlined(CrateType::Token, token(property.interpolation->str())));
    if (property.elementSize)
        addField(fields, "elementSize", inlined(CrateType::Int, static_cast<std::uint32_t>(*property.elementSize)));
    if (property.colorSpace)
        addField(fields, "colorSpace", inlined(CrateType::Token, token(property.colorSpace->str())));
    if (!property.doc.empty())
        addField(fields, "documentation", inlined(CrateType::String, string(property.doc)));
    addOpaque(fields, property.otherMetadata);
    addSpec(propertyPath, fields, property.isRelationship ? CrateSpecType::Relationship : CrateSpecType::Attribute);
}

qvn::Result CrateBuilder::writeTokens()
{
    std::string text;
    for (const std::string& item : tokens_) {
        text += item;
        text.push_back('\0');
    }
    if (text.size() >= LZ4_MAX_INPUT_SIZE)
        return qvn::Result::failure("the token table is too large for a crate file");
    const std::string packed = crate::compressBytes(text);
    put<std::uint64_t>(tokens_.size());
    put<std::uint64_t>(text.size());
    put<std::uint64_t>(packed.size());
    putBytes(packed);
    return {};
}

void CrateBuilder::writeStrings() { putIndexVector(strings_); }

void CrateBuilder::writeFields()
{
    std::vector<std::int32_t> names;
    std::string reps;
    for (const FieldKey& field : fields_) {
        names.push_back(static_cast<std::int32_t>(field.token));
        reps.append(reinterpret_cast<const char*>(&field.rep), sizeof(field.rep));
    }
    put<std::uint64_t>(fields_.size());
    putCompressedIntegers(names);
    const std::string packed = crate::compressBytes(reps);
    put<std::uint64_t>(packed.size());
    putBytes(packed);
}

void CrateBuilder::writeFieldSets()
{
    std::vector<std::int32_t> indices(fieldSets_.begin(), fieldSets_.end());
    put<std::uint64_t>(indices.size());
    putCompressedIntegers(indices);
}

// The path tree in depth-first order: for every path its index, its element token (negated
// for a property) and a jump: -2 a leaf without a next sibling, -1 a first child follows
// and no sibling, 0 the next sibling follows, otherwise the distance to the next sibling
// with the first child following.
void CrateBuilder::writePaths()
{
    std::vector<std::int32_t> indices;
    std::vector<std::int32_t> elements;
    std::vector<std::int32_t> jumps;
    struct Frame {
        std::size_t node;
        bool hasSibling;
        bool entered;
        std::size_t slot;
    };
    std::vector<Frame> frames{{0, false, false, 0}};
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.entered) {
            // The subtree is done: the sibling, if any, starts at the next index.
            if (frame.hasSibling && !nodes_[frame.node].children.empty())
                jumps[frame.slot] = static_cast<std::int32_t>(indices.size() - frame.slot);
            frames.pop_back();
            continue;
        }
        frame.entered = true;
        const PathNode& node = nodes_[frame.node];
        frame.slot = indices.size();
        indices.push_back(static_cast<std::int32_t>(node.index));
        if (frame.node == 0) {
            elements.push_back(0);
        } else {
            const std::int32_t element = static_cast<std::int32_t>(tokenIndex_.at(pathElement(node.path)));
            elements.push_back(node.path.isPropertyPath() ? -element : element);
        }
        const bool hasChild = !node.children.empty();
        jumps.push_back(hasChild ? (frame.hasSibling ? 0 : -1) : (frame.hasSibling ? 0 : -2));
        const std::vector<std::size_t> children = node.children;
        for (std::size_t i = children.size(); i-- > 0;)
            frames.push_back(Frame{children[i], i + 1 < children.size(), false, 0});
    }
    put<std::uint64_t>(nodes_.size());
    put<std::uint64_t>(indices.size());
    putCompressedIntegers(indices);
    putCompressedIntegers(elements);
    putCompressedIntegers(jumps);
}

void CrateBuilder::writeSpecs()
{
    std::vector<std::int32_t> paths;
    std::vector<std::int32_t> fieldSets;
    std::vector<std::int32_t> types;
    for (const SpecEntry& layerRecord : layerRecords_) {
        paths.push_back(static_cast<std::int32_t>(layerRecord.path));
        fieldSets.push_back(static_cast<std::int32_t>(layerRecord.fieldSet));
        types.push_back(static_cast<std::int32_t>(layerRecord.type));
    }
    put<std::uint64_t>(layerRecords_.size());
    putCompressedIntegers(paths);
    putCompressedIntegers(fieldSets);
    putCompressedIntegers(types);
}

void CrateBuilder::writeTableOfContents()
{
    const std::uint64_t tocOffset = here();
    put<std::uint64_t>(sections_.size());
    for (const Section& section : sections_) {
        char name[crate::kSectionNameBytes] = {};
        std::strncpy(name, section.name, sizeof(name) - 1);
        out_.append(name, sizeof(name));
        put(section.start);
        put(section.size);
    }
    std::memcpy(out_.data(), crate::kCrateMagic, 8);
    const std::uint8_t version[8] = {0, 8, 0, 0, 0, 0, 0, 0};
    std::memcpy(out_.data() + 8, version, sizeof(version));
    std::memcpy(out_.data() + 16, &tocOffset, sizeof(tocOffset));
}

qvn::Result CrateBuilder::build(const Layer& layer, std::string& result)
{
    writePrim(layer, Path::absoluteRoot(), layer.pseudoRoot());
    const auto section = [&](const char* name, auto write) {
        const std::uint64_t start = here();
        write();
        sections_.push_back(Section{name, start, here() - start});
    };
    qvn::Result tokens;
    section("TOKENS", [&] { tokens = writeTokens(); });
    if (!tokens.ok())
        return tokens;
    section("STRINGS", [&] { writeStrings(); });
    section("FIELDS", [&] { writeFields(); });
    section("FIELDSETS", [&] { writeFieldSets(); });
    section("PATHS", [&] { writePaths(); });
    section("SPECS", [&] { writeSpecs(); });
    writeTableOfContents();
    result += out_;
    return {};
}

} // namespace

qvn::Result writeCrate(const Layer& layer, std::string& out)
{
    CrateBuilder builder;
    return builder.build(layer, out);
}

} // namespace qvnusd
