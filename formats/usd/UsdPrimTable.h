#pragma once

#include "formats/usd/lib/stage/Prim.h"
#include "formats/usd/lib/stage/Stage.h"

#include <cstddef>
#include <memory>
#include <string>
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
};

// Gives the node the local transform of the entry's prim and appends one child node per
// kept child prim, with its subtree.
void convertUsdChildren(UsdImportState& state, UsdPrimTable& primIndex, std::size_t entry, Asset& asset, Node& node);

// The node's local transform from its prim, at the start time code cut to a whole number
// when the transform may vary over the stage's time range, else at the default time.
void readUsdLocalTransform(const UsdImportState& state, const UsdPrimEntry& entry, Node& node);

} // namespace qvnx
