#pragma once

#include "core/Result.h"
#include "formats/usd/lib/stage/Prim.h"
#include "formats/usd/lib/stage/Stage.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvnx {

class Asset;
class Node;
struct UsdImportState;

// One prim of the flattened stage; below an instance, an instance proxy.
struct UsdPrimEntry {
    std::size_t index = 0;
    qvnusd::Prim prim;
    // Entry indices of the kept children, in the stage's child order.
    std::vector<std::size_t> children;
};

// The stage flattened into entries: entry 0 is the pseudo-root, the others follow in
// depth-first pre-order.
class UsdPrimTable {
public:
    // The folder of the input file; empty when the path has none.
    std::string inputFolder;
    std::vector<UsdPrimEntry> entries;
    std::shared_ptr<qvnusd::Stage> stage;
    std::shared_ptr<qvnusd::Layer> rootLayer;

    // Keeps the stage and its root layer, and indexes the pseudo-root with its descendants.
    explicit UsdPrimTable(std::shared_ptr<qvnusd::Stage> openedStage);

    // Appends an entry for the prim and gives its index.
    std::size_t addPrim(const qvnusd::Prim& prim);
    // Indexes the descendants of an entry: the children the default predicate admits,
    // through instances, that are valid and active.
    void addChildren(std::size_t entry);
    // The entry of a prim of the stage; a prim the walk from the pseudo-root did not reach
    // (a prototype of a point instancer kept in an "over") is indexed with its descendants.
    std::size_t entryOf(const qvnusd::Prim& prim);

private:
    // Entry by prim path, made on the first entryOf.
    std::unordered_map<qvnusd::Path, std::size_t> entryByPath_;
};

// Gives the node the local transform of the entry's prim and appends one child node per
// kept child prim, with its subtree. Fails only where a point instancer below is refused.
qvn::Result convertUsdChildren(UsdImportState& state, UsdPrimTable& primIndex, std::size_t entry, Asset& asset,
                               Node& node);

// Converts the entry's prim into node as a child prim is converted: its name, what its type
// carries, its transform and its subtree. kept is false when the prim is dropped (a purpose
// that is not imported, a camera without projection).
qvn::Result convertUsdPrim(UsdImportState& state, UsdPrimTable& primIndex, std::size_t entry, Asset& asset, Node& node,
                           bool& kept);

// The node's local transform from its prim, at the start time code cut to a whole number
// when the transform may vary over the stage's time range, else at the default time.
void readUsdLocalTransform(const UsdImportState& state, const UsdPrimEntry& entry, Node& node);

} // namespace qvnx
