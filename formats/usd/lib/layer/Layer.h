#pragma once

#include "core/Result.h"
#include "formats/usd/lib/layer/ListOp.h"
#include "formats/usd/lib/layer/Path.h"
#include "formats/usd/lib/layer/TimeSamples.h"
#include "formats/usd/lib/layer/Token.h"
#include "formats/usd/lib/layer/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvnusd {

enum class Specifier { Def, Over, Class };
enum class Variability { Varying, Uniform };
enum class LayerFormat { Usda, Usdc };

// The time mapping of a sub-layer or reference: layer time = offset + scale * source time.
struct LayerOffset {
    double offset = 0.0;
    double scale = 1.0;

    bool isIdentity() const { return offset == 0.0 && scale == 1.0; }
    bool operator==(const LayerOffset&) const = default;
};

// A reference or payload: a layer asset (empty for the same layer), a prim in it (empty for
// its default prim) and a time offset.
struct Reference {
    std::string assetPath;
    Path primPath;
    LayerOffset layerOffset;

    bool operator==(const Reference&) const = default;
};

struct SubLayer {
    std::string assetPath;
    LayerOffset layerOffset;

    bool operator==(const SubLayer&) const = default;
};

// A metadata entry this layer does not model, kept as its text so that it is written back.
struct OpaqueMetadata {
    std::string key;
    std::string text;

    bool operator==(const OpaqueMetadata&) const = default;
};

struct LayerMetadata {
    std::string comment;
    std::string doc;
    Token defaultPrim;
    std::optional<double> metersPerUnit;
    std::optional<Token> upAxis;
    std::optional<double> startTimeCode;
    std::optional<double> endTimeCode;
    std::optional<double> timeCodesPerSecond;
    std::optional<double> framesPerSecond;
    std::vector<SubLayer> subLayers;
    std::vector<OpaqueMetadata> other;

    bool operator==(const LayerMetadata&) const = default;
};

// A variant set of a prim and its variants' names, in authoring order. The body of each
// variant is the prim record at the path "/prim{set=variant}".
struct VariantSetSpec {
    std::string name;
    std::vector<std::string> variants;

    bool operator==(const VariantSetSpec&) const = default;
};

struct PrimSpec {
    Specifier specifier = Specifier::Over;
    Token typeName;

    std::string doc;
    std::optional<Token> kind;
    std::optional<bool> active;
    std::optional<bool> instanceable;
    std::optional<bool> hidden;
    ListOp<Token> apiSchemas;
    ListOp<Reference> references;
    ListOp<Reference> payloads;
    ListOp<Path> inherits;
    ListOp<Path> specializes;
    ListOp<std::string> variantSetNames;
    // The selected variant of each set, in authoring order.
    std::vector<std::pair<std::string, std::string>> variantSelections;
    std::optional<std::vector<Token>> primOrder;
    std::optional<std::vector<Token>> propertyOrder;
    std::vector<OpaqueMetadata> otherMetadata;

    // Names of the child prims and properties, in authoring order.
    std::vector<Token> children;
    std::vector<Token> properties;
    std::vector<VariantSetSpec> variantSets;

    bool operator==(const PrimSpec&) const = default;
};

// An attribute or a relationship.
struct PropertySpec {
    bool isRelationship = false;
    bool custom = false;
    Variability variability = Variability::Varying;

    // Attributes: the declared type name as written ("point3f[]", "double3"), the default
    // value (an empty Value is an authored block, "None"), samples and connections.
    Token typeName;
    std::optional<Value> defaultValue;
    TimeSamples timeSamples;
    ListOp<Path> connections;

    // Relationships: the edit of the target paths.
    ListOp<Path> targets;

    std::optional<Token> interpolation;
    std::optional<int> elementSize;
    std::optional<Token> colorSpace;
    std::string doc;
    std::vector<OpaqueMetadata> otherMetadata;

    bool operator==(const PropertySpec&) const = default;
};

// One layer: its metadata and its prim and property records, keyed by path. The pseudo-root
// "/" is a prim record whose children are the root prims.
class Layer {
public:
    // A new empty layer that lives in memory, named "anon:<n>:<tag>".
    static std::shared_ptr<Layer> createAnonymous(std::string_view tag = {});

    // Reads a layer file: USDA text (starting "#usda ") or a USD crate ("PXR-USDC"). The path
    // must name a regular file of at most qvn::limits::kMaxInputFileBytes. The failure
    // message names the path and, for text, the line and column.
    static qvn::Result open(const std::string& path, std::shared_ptr<Layer>& out);

    // Writes the layer to a file in the given format. Every write and the close are checked;
    // on failure the partial file is removed.
    qvn::Result exportTo(const std::string& path, LayerFormat format) const;

    const std::string& identifier() const { return identifier_; }
    bool isAnonymous() const { return anonymous_; }
    const std::string& tag() const { return tag_; }
    // The file an opened layer was read from; empty for an anonymous layer.
    const std::string& resolvedPath() const { return resolvedPath_; }

    LayerMetadata& metadata() { return metadata_; }
    const LayerMetadata& metadata() const { return metadata_; }

    const PrimSpec& pseudoRoot() const { return *prim(Path::absoluteRoot()); }
    PrimSpec& pseudoRoot() { return *prim(Path::absoluteRoot()); }

    // The prim record at an absolute prim path (or a variant body), created as needed with
    // "over" records for missing ancestors; an existing record takes the specifier and a
    // non-empty type name. Null when the path is not an absolute prim path.
    PrimSpec* definePrim(const Path& path, Specifier specifier, Token typeName = {});
    // The body of one variant of a set on a prim, registering the set and the variant.
    PrimSpec* defineVariant(const Path& primPath, std::string_view set, std::string_view variant);
    // The attribute (or relationship) of a prim, created when missing. Null when the prim
    // has no record or the name is not a namespaced identifier, or when the name is held by a
    // property of the other kind.
    PropertySpec* defineAttribute(const Path& primPath, std::string_view name, Token typeName,
                                  Variability variability = Variability::Varying);
    PropertySpec* defineRelationship(const Path& primPath, std::string_view name);
    // Takes a property record out of the layer, and its name out of its prim's list.
    void removeProperty(const Path& path);

    PrimSpec* prim(const Path& path);
    const PrimSpec* prim(const Path& path) const;
    PropertySpec* property(const Path& path);
    const PropertySpec* property(const Path& path) const;

    std::size_t primSpecCount() const { return prims_.size(); }
    const std::unordered_map<Path, PropertySpec>& properties() const { return properties_; }

    // The same metadata and records (the layer's name and origin are not compared).
    bool sameContent(const Layer& other) const;

    Layer();

private:
    PropertySpec* defineProperty(const Path& primPath, std::string_view name, bool relationship);

    std::string identifier_;
    std::string tag_;
    std::string resolvedPath_;
    bool anonymous_ = false;
    LayerMetadata metadata_;
    std::unordered_map<Path, PrimSpec> prims_;
    std::unordered_map<Path, PropertySpec> properties_;
};

} // namespace qvnusd
