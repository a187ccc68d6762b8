#pragma once

#include "core/Limits.h"
#include "core/Result.h"
#include "formats/usd/lib/compose/LayerStack.h"
#include "formats/usd/lib/compose/PrimIndex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvnusd {

struct ComposeLimits {
    // All prim indices of one stage together: their nodes, paths and record entries.
    std::uint64_t maxComposedBytes = qvn::limits::kMaxAllocationBytes;
    // Prim names in one path: arcs that keep adding namespace stop here at the latest.
    int maxNamespaceDepth = kMaxUsdPrimDepth;
    // Indices built inside one another (an arc's target needs its own arcs' targets first),
    // so that a long chain of references ends with an error, not with the stack.
    int maxNesting = 400;
};

// Builds the prim index of stage paths: the local layer stack, then the arcs of each site
// in strength order (inherits within the layer stack, variant selections, references,
// payloads), each arc's target composed in its own layer stack with its own arcs. Indices
// are cached per site; a reference cycle or a prim that references its own ancestor or
// descendant is refused, and so is composition beyond the memory budget.
class Composer {
public:
    Composer(LayerCache& layers, std::shared_ptr<const LayerStack> rootStack, bool loadPayloads,
             const ComposeLimits& limits = {});

    // The index of an absolute prim path of the stage (or of a prototype's namespace).
    qvn::Result index(const Path& path, std::shared_ptr<const PrimIndex>& out);

    // Makes a prototype's root path compose as the instance's index without the instance's
    // own opinions, so that its children come only from the instance's arcs.
    void seedPrototype(const Path& prototypePath, const Path& instancePath, const PrimIndex& instanceIndex);

    // Drops the cached indices and the warnings of composing them (after an edit);
    // prototypes stay seeded.
    void forget();

    // True when the index of a path of the stage's layer stack was built and kept.
    bool hasIndex(const Path& path) const { return cache_.count(SiteKey{rootStack_.get(), path}) != 0; }

    // Arcs that could not be followed (a missing file, a layer without default prim).
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    struct SiteKey {
        const LayerStack* stack;
        Path path;
        bool operator==(const SiteKey&) const = default;
    };
    struct SiteKeyHash {
        std::size_t operator()(const SiteKey& key) const
        {
            return std::hash<const void*>()(key.stack) ^ (std::hash<Path>()(key.path) * 31u);
        }
    };
    struct ArcTarget {
        ArcKind kind;
        std::shared_ptr<const LayerStack> stack;
        Path path;
        LayerOffset offset;
        const Layer* author;
    };

    qvn::Result site(const std::shared_ptr<const LayerStack>& stack, const Path& path, bool arcTarget,
                     std::shared_ptr<const PrimIndex>& out);
    qvn::Result expandArcs(PrimIndex& index, int node);
    qvn::Result collectArcs(PrimIndex& index, int node, const std::vector<const PrimSpec*>& layerRecords,
                            std::vector<ArcTarget>& arcs);
    qvn::Result addVariants(PrimIndex& index, int node);
    qvn::Result addVariants(PrimIndex& index, int node, const std::vector<const PrimSpec*>& layerRecords);
    // One variant set of a site: the variant its selection names, with its arcs; a set
    // without a selection goes to unselected.
    qvn::Result addVariant(PrimIndex& index, int node, const PrimIndexNode& site, const std::string& setName,
                           bool& added, std::vector<std::string>& unselected);
    // Adds the arc's target index below the node. The target's sites whose own variant
    // selections are left out, to be chosen again where stronger opinions reach them, are
    // appended to reselect.
    qvn::Result graft(PrimIndex& index, int node, const ArcTarget& arc, std::vector<int>& reselect);
    qvn::Result addImpliedInherits(PrimIndex& index, int node, const ArcTarget& arc, const PrimIndex& target,
                                   std::vector<int>& reselect);
    qvn::Result refuseCycle(const PrimIndex& index, int node, const ArcTarget& arc) const;
    qvn::Result charge(std::uint64_t bytes, const Path& path);

    LayerCache& layers_;
    std::shared_ptr<const LayerStack> rootStack_;
    bool loadPayloads_;
    ComposeLimits limits_;
    std::uint64_t chargedBytes_ = 0;
    std::unordered_map<SiteKey, std::shared_ptr<const PrimIndex>, SiteKeyHash> cache_;
    std::unordered_map<Path, std::shared_ptr<const PrimIndex>> prototypes_;
    // The sites whose indices are being built as the targets of arcs (or asked for), so that
    // an arc back into one of them is found.
    std::vector<SiteKey> activeTargets_;
    int nesting_ = 0;
    std::vector<std::string> warnings_;
};

} // namespace qvnusd
