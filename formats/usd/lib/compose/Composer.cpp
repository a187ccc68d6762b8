/*
 * Builds, for one prim path in a layer stack, the tree of sites whose records contribute to it,
 * ordered by strength. site() starts from the parent's finished tree, moves its nodes to the child
 * name and lets expandArcs() add what is written there: inherits, specializes, references and
 * payloads first, then variants. An arc's target is itself composed through site() and copied in
 * by graft(), so the work is recursive. Finished trees are cached per stack and path. Limits on
 * depth, nesting and memory, together with the cycle check, keep the recursion bounded.
 */
#include "formats/usd/lib/compose/Composer.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace qvnusd {
namespace {

// The list a layer stack composes at one site from the list op each of its layers' records
// there writes (one record or null per layer, strongest first).
template <class T, class Field>
std::vector<std::pair<T, std::size_t>> composeListOp(const std::vector<const PrimSpec*>& layerRecords, Field field)
{
    std::vector<std::pair<T, std::size_t>> items;
    // Runs from the weakest layer to the strongest, so stronger edits act on the list that weaker
    // ones left. An item is paired with the index of the layer that supplied it, which
    // collectArcs() needs for that layer's offset and for anchoring asset paths.
    for (std::size_t entry = layerRecords.size(); entry-- > 0;) {
        if (layerRecords[entry])
            applyListOp(
                items, layerRecords[entry]->*field,
                [](const std::pair<T, std::size_t>& held) -> const T& { return held.first; },
                [&](const T& item) { return std::optional<std::pair<T, std::size_t>>(std::in_place, item, entry); });
    }
    return items;
}

// The order in which ArcKind declares its values is the strength order among siblings; reordering
// the enum would change composition results.
int arcRank(ArcKind kind) { return static_cast<int>(kind); }

// The number of prim names in a path; a variant selection adds none, a prim in a variant
// body counts as a child of the prim ("/a{v=x}b" is as deep as "/a/b").
int namespaceDepth(const Path& path)
{
    if (path.isAbsolute())
        return path.isAbsoluteRoot() ? 1 : static_cast<int>(path.primNameCount());
    const std::string text = path.text();
    int depth = static_cast<int>(std::count(text.begin(), text.end(), '/'));
    for (std::size_t at = text.find('}'); at != std::string::npos; at = text.find('}', at + 1)) {
        // For the text "/a{v=x}b" there is one slash and one name after a brace, so the depth is
        // 2. A brace followed by another selection, a property or the end adds nothing.
        const bool nameFollows = at + 1 < text.size() && text[at + 1] != '{' && text[at + 1] != '.';
        depth += nameFollows ? 1 : 0;
    }
    return depth;
}

std::uint64_t nodeBytes(const PrimIndexNode& node)
{
    // A path shares the paths above it; what it adds is its last element.
    return sizeof(PrimIndexNode) + node.path.elementBytes() + node.mapFrom.elementBytes() + node.mapTo.elementBytes() +
           node.children.size() * sizeof(int);
}

// The mapping of a grafted node's namespace onto the stage: its own mapping into the arc
// target's namespace, then the target onto the prim the arc was written on.
void composeMapping(PrimIndexNode& node, const Path& target, const Path& primPath)
{
    // An empty mapFrom marks a node whose paths have no place in the outer namespace, and it stays
    // so through further grafts.
    if (node.mapFrom.isEmpty())
        return;
    if (hasPathPrefix(node.mapTo, target)) {
        // The node's mapping ends at or below the target, so its end moves along: with target
        // /Model and prim /World/car, a mapTo of /Model/geo becomes /World/car/geo.
        node.mapTo = replacePathPrefix(node.mapTo, target, primPath);
    } else if (hasPathPrefix(target, node.mapTo)) {
        // The usual case for a freshly composed target, whose mapping is still root to root. With
        // target /Model and prim /World/car, mapFrom becomes /Model and mapTo /World/car, so paths
        // outside /Model are no longer mapped.
        node.mapFrom = replacePathPrefix(target, node.mapTo, node.mapFrom);
        node.mapTo = primPath;
    } else {
        node.mapFrom = Path();
        node.mapTo = Path();
    }
}

void sortArcs(PrimIndex& index)
{
    for (PrimIndexNode& node : index.nodes) {
        // The sort is stable, so arcs of equal kind and depth keep the order in which they were
        // added, which is their order in the composed list.
        std::stable_sort(node.children.begin(), node.children.end(), [&](int a, int b) {
            const PrimIndexNode& left = index.nodes[static_cast<std::size_t>(a)];
            const PrimIndexNode& right = index.nodes[static_cast<std::size_t>(b)];
            if (left.arc != right.arc)
                return arcRank(left.arc) < arcRank(right.arc);
            // An arc written on the prim itself goes before one that an ancestor brought: for
            // /a/b, depth 2 sorts ahead of depth 1 from /a.
            return left.originDepth > right.originDepth;
        });
    }
}

} // namespace

Composer::Composer(LayerCache& layers, std::shared_ptr<const LayerStack> rootStack, bool loadPayloads,
                   const ComposeLimits& limits)
    : layers_(layers), rootStack_(std::move(rootStack)), loadPayloads_(loadPayloads), limits_(limits)
{
}

void Composer::forget()
{
    // Prototypes survive this call, unlike the cached trees, so the memory count restarts from
    // their nodes instead of zero.
    cache_.clear();
    warnings_.clear();
    chargedBytes_ = 0;
    for (const auto& prototype : prototypes_)
        chargedBytes_ += prototype.second->nodes.size() * sizeof(PrimIndexNode);
}

qvn::Result Composer::index(const Path& path, std::shared_ptr<const PrimIndex>& out)
{
    if (path != Path::absoluteRoot() && (!path.isAbsolute() || path.kind() != Path::Kind::Prim))
        return qvn::Result::failure("Not an absolute prim path: '" + path.text() + "'");
    // The requested prim counts as an arc target, so an arc that leads back to it is recognized as
    // a cycle.
    return site(rootStack_, path, true, out);
}

// Registers a copy of an instance's tree under the prototype's path, so that prims below the
// prototype are composed from it as from a normal parent. site() looks in its cache before it
// looks here, so seeding does not replace a tree already cached for that path.
void Composer::seedPrototype(const Path& prototypePath, const Path& instancePath, const PrimIndex& instanceIndex)
{
    auto seeded = std::make_shared<PrimIndex>(instanceIndex);
    PrimIndexNode& root = seeded->nodes.front();
    // site() expands no arcs from an inert node, nor from the copies of it that children take
    // over. What the instance's own site would add below itself therefore stays out of the shared
    // prototype.
    root.inert = true;
    root.path = prototypePath;
    for (PrimIndexNode& node : seeded->nodes) {
        if (!node.mapFrom.isEmpty())
            node.mapTo = replacePathPrefix(node.mapTo, instancePath, prototypePath);
    }
    // Set after the loop, which rewrites the root's mapTo as well.
    root.mapFrom = prototypePath;
    root.mapTo = prototypePath;
    seeded->hasUnloadedPayload = instanceIndex.hasUnloadedPayload;
    // The copied record list still belongs to the instance, so it is gathered again once the
    // root's path and flag have changed.
    seeded->collectSpecs();
    prototypes_[prototypePath] = std::move(seeded);
}

qvn::Result Composer::charge(std::uint64_t bytes, const Path& path)
{
    // The total counts work as well as storage: graft() charges the nodes it copies, and site()
    // charges the finished tree again. It keeps growing until forget(), and after a failure it
    // stays above the limit.
    chargedBytes_ += bytes;
    if (chargedBytes_ <= limits_.maxComposedBytes)
        return {};
    return qvn::Result::failure("USD composition of prim '" + path.text() + "' exceeds the memory budget of " +
                                std::to_string(limits_.maxComposedBytes) + " bytes");
}

// Composes one site or returns the shared finished tree. The caller must not assume that out was
// set when the result is a failure. arcTarget is false for the step to the namespace parent, which
// is not the end of an arc and so must not take part in the cycle check.
qvn::Result Composer::site(const std::shared_ptr<const LayerStack>& stack, const Path& path, bool arcTarget,
                           std::shared_ptr<const PrimIndex>& out)
{
    const SiteKey key{stack.get(), path};
    if (const auto found = cache_.find(key); found != cache_.end()) {
        out = found->second;
        return {};
    }
    // Prototype paths exist in the root stack's namespace alone; the same path in a referenced
    // stack is an ordinary prim.
    if (stack == rootStack_) {
        if (const auto seeded = prototypes_.find(path); seeded != prototypes_.end()) {
            out = seeded->second;
            return {};
        }
    }
    if (namespaceDepth(path) > limits_.maxNamespaceDepth)
        return qvn::Result::failure("USD prim path '" + path.text() + "' in layer '" + stack->identifier() +
                                    "' is nested deeper than " + std::to_string(limits_.maxNamespaceDepth) + " prims");

    if (nesting_ >= limits_.maxNesting)
        return qvn::Result::failure("USD composition of prim '" + path.text() + "' in layer '" + stack->identifier() +
                                    "' needs more than " + std::to_string(limits_.maxNesting) +
                                    " arcs inside one another");
    // Restores the counter on each of the many returns below. The walk up through parents counts
    // too: with nothing cached, /a/b/c is four calls deep, down to the absolute root.
    struct Nesting {
        int& depth;
        explicit Nesting(int& value) : depth(++value) {}
        ~Nesting() { --depth; }
    } nesting(nesting_);

    auto index = std::make_shared<PrimIndex>();
    if (path.isAbsoluteRoot()) {
        PrimIndexNode root;
        root.layerStack = stack;
        root.path = path;
        root.mapFrom = path;
        root.mapTo = path;
        index->nodes.push_back(std::move(root));
    } else {
        // The namespace parent's sites, each moved to this child: what the parent's arcs
        // bring for this name.
        std::shared_ptr<const PrimIndex> parent;
        const qvn::Result parentResult = site(stack, path.parent(), false, parent);
        if (!parentResult.ok())
            return parentResult;
        const std::string name = path.name();
        // Copies the nodes, because the parent's tree is cached and shared. Mappings, offsets and
        // origin depths carry over unchanged, and the kept origin depth is what later marks these
        // arcs as coming from an ancestor.
        index->nodes = parent->nodes;
        for (PrimIndexNode& node : index->nodes)
            node.path = node.path.appendChild(name);
    }

    if (arcTarget)
        activeTargets_.push_back(key);
    // The count is taken before the loop because expandArcs() appends nodes. Those need no visit
    // here: grafted ones arrive composed, and variant nodes are expanded when they are added.
    const std::size_t inherited = index->nodes.size();
    qvn::Result result;
    for (std::size_t node = 0; node < inherited && result.ok(); ++node) {
        if (!index->nodes[node].inert && !index->nodes[node].path.isEmpty())
            result = expandArcs(*index, static_cast<int>(node));
    }
    // Runs before the result is checked, so a failed expansion also takes its target off the
    // stack.
    if (arcTarget)
        activeTargets_.pop_back();
    if (!result.ok())
        return result;

    sortArcs(*index);
    index->collectSpecs();
    std::uint64_t bytes = index->layerRecords.size() * sizeof(PrimSpecRef);
    for (const PrimIndexNode& node : index->nodes)
        bytes += nodeBytes(node);
    const qvn::Result charged = charge(bytes, path);
    if (!charged.ok())
        return charged;
    // Reached on success alone, so a failed composition leaves no entry and is attempted again on
    // the next request.
    cache_.emplace(key, index);
    out = std::move(index);
    return {};
}

qvn::Result Composer::expandArcs(PrimIndex& index, int node)
{
    // Each layer's record at the site, looked up once; a site without records adds no arcs.
    const PrimIndexNode& site = index.nodes[static_cast<std::size_t>(node)];
    std::vector<const PrimSpec*> layerRecords;
    layerRecords.reserve(site.layerStack->layers().size());
    bool anySpec = false;
    for (const LayerStackEntry& entry : site.layerStack->layers()) {
        layerRecords.push_back(entry.layer->prim(site.path));
        anySpec = anySpec || layerRecords.back() != nullptr;
    }
    if (!anySpec)
        return {};
    std::vector<ArcTarget> arcs;
    // Gathers the complete list of arcs before the first graft, because grafting grows index.nodes
    // and would invalidate the reference to the site.
    const qvn::Result collected = collectArcs(index, node, layerRecords, arcs);
    if (!collected.ok())
        return collected;
    // Collects the grafted nodes whose variants graft() left out, to be chosen again below.
    std::vector<int> reselect;
    for (const ArcTarget& arc : arcs) {
        const qvn::Result grafted = graft(index, node, arc, reselect);
        if (!grafted.ok())
            return grafted;
    }
    // Variant sets are chosen once every arc of the site is in place, strongest site first:
    // a selection may come from a class the referencing layer holds (an implied inherit) or
    // from inside a variant the site itself selects, both stronger than the arc's own choice.
    sortArcs(index);
    const std::vector<int> order = index.strengthOrder();
    std::vector<int> sites{node};
    sites.insert(sites.end(), reselect.begin(), reselect.end());
    // The order is fixed before the first variant goes in. Nodes are held by index, not by
    // reference, so the numbers in sites stay valid while the tree grows.
    const auto rank = [&order](int site) { return std::find(order.begin(), order.end(), site) - order.begin(); };
    std::stable_sort(sites.begin(), sites.end(), [&](int a, int b) { return rank(a) < rank(b); });
    for (const int site : sites) {
        const qvn::Result selected = site == node ? addVariants(index, node, layerRecords) : addVariants(index, site);
        if (!selected.ok())
            return selected;
    }
    return {};
}

qvn::Result Composer::collectArcs(PrimIndex& index, int node, const std::vector<const PrimSpec*>& layerRecords,
                                  std::vector<ArcTarget>& arcs)
{
    const PrimIndexNode& site = index.nodes[static_cast<std::size_t>(node)];
    const LayerStack& stack = *site.layerStack;
    const auto& entries = stack.layers();

    for (const auto& [kind, field] :
         {std::pair{ArcKind::Inherit, &PrimSpec::inherits}, std::pair{ArcKind::Specialize, &PrimSpec::specializes}}) {
        for (const auto& [path, entry] : composeListOp<Path>(layerRecords, field)) {
            // Inherits and specializes stay within the site's own layer stack and carry no time
            // offset. Entries that are not absolute prim paths are passed over without a warning.
            if (path.isAbsolute() && path.kind() == Path::Kind::Prim)
                arcs.push_back(ArcTarget{kind, site.layerStack, path, LayerOffset{}, entries[entry].layer.get()});
        }
    }

    const auto addReferences = [&](ArcKind kind, ListOp<Reference> PrimSpec::*field) -> qvn::Result {
        for (const auto& [reference, entry] : composeListOp<Reference>(layerRecords, field)) {
            const Layer& author = *entries[entry].layer;
            // A reference without an asset path points into the stack that holds it, so that stack
            // is the starting value.
            std::shared_ptr<const LayerStack> targetStack = site.layerStack;
            if (!reference.assetPath.empty()) {
                std::shared_ptr<Layer> layer;
                const qvn::Result opened = layers_.openAsset(author, reference.assetPath, layer);
                if (!opened.ok()) {
                    const std::string cause = std::string(kind == ArcKind::Payload ? "payload" : "reference") +
                                              " to '" + reference.assetPath + "' on prim '" + site.path.text() +
                                              "' in layer '" + author.identifier() + "': " + opened.messageText();
                    // A refusal by the layer cache stops the composition, while any other failure
                    // to open drops this one arc with a warning and goes on with the rest.
                    if (!layers_.refusal().empty())
                        return qvn::Result::failure("Refused the " + cause);
                    warnings_.push_back("Skipping the " + cause);
                    continue;
                }
                const qvn::Result stacked = layers_.layerStack(layer, targetStack);
                if (!stacked.ok())
                    return stacked;
            }
            Path target = reference.primPath;
            // Without a prim path the target is the default prim of the target's root layer. If
            // that is not set either, target stays empty and the check below drops the arc.
            if (target.isEmpty()) {
                const Token& defaultPrim = targetStack->rootLayer()->metadata().defaultPrim;
                if (!defaultPrim.empty())
                    target = Path::absoluteRoot().appendChild(defaultPrim.str());
            }
            if (!target.isAbsolute() || target.kind() != Path::Kind::Prim) {
                warnings_.push_back("The reference to '" + reference.assetPath + "' on prim '" + site.path.text() +
                                    "' in layer '" + author.identifier() + "' names no prim; it is ignored");
                continue;
            }
            // Combines the offset of the layer within its stack with the one written on the
            // reference, so times in the target pass through both. graft() adds the offset of the
            // owning node on top.
            arcs.push_back(ArcTarget{kind, std::move(targetStack), target,
                                     concatenateOffsets(entries[entry].offset, reference.layerOffset), &author});
        }
        return {};
    };
    const qvn::Result references = addReferences(ArcKind::Reference, &PrimSpec::references);
    if (!references.ok())
        return references;
    const bool hasPayloads = std::any_of(layerRecords.begin(), layerRecords.end(), [](const PrimSpec* layerRecord) {
        return layerRecord && !layerRecord->payloads.empty();
    });
    if (!hasPayloads)
        return {};
    if (!loadPayloads_) {
        // The flag records that something was left out, and graft() and seedPrototype() pass it
        // on. Without it a prim with a skipped payload would look the same as one that has none.
        index.hasUnloadedPayload = true;
        return {};
    }
    return addReferences(ArcKind::Payload, &PrimSpec::payloads);
}

qvn::Result Composer::refuseCycle(const PrimIndex& index, int node, const ArcTarget& arc) const
{
    const auto related = [&](const LayerStack* stack, const Path& path) {
        // Ancestors and descendants count as well as equal paths: a reference from /a/b to /a
        // would bring /a/b in again below itself, without end. Siblings such as /a/b and /a/c do
        // not match and may refer to each other's sites.
        return stack == arc.stack.get() && (hasPathPrefix(path, arc.path) || hasPathPrefix(arc.path, path));
    };
    bool cycle = false;
    // Follows the parent indices up to the root of this tree, whose parent is negative. This finds
    // loops among nodes already placed in it.
    for (int at = node; at >= 0 && !cycle; at = index.nodes[static_cast<std::size_t>(at)].parent) {
        const PrimIndexNode& site = index.nodes[static_cast<std::size_t>(at)];
        cycle = related(site.layerStack.get(), site.path);
    }
    // Covers loops that run through several trees. While A is being composed, its arc to B starts
    // a new tree for B; an arc from there back to A is found in this list, not among the nodes of
    // B's tree.
    for (const SiteKey& active : activeTargets_)
        cycle = cycle || related(active.stack, active.path);
    if (!cycle)
        return {};
    const PrimIndexNode& site = index.nodes[static_cast<std::size_t>(node)];
    return qvn::Result::failure("USD composition cycle: prim '" + site.path.text() + "' in layer '" +
                                arc.author->identifier() + "' has an arc to '" + arc.path.text() + "' in layer '" +
                                arc.stack->identifier() + "', which leads back to itself");
}

qvn::Result Composer::graft(PrimIndex& index, int node, const ArcTarget& arc, std::vector<int>& reselect)
{
    // Has to come before the target is composed, or a cycle would recurse until the nesting limit
    // stopped it with a less helpful message.
    const qvn::Result refused = refuseCycle(index, node, arc);
    if (!refused.ok())
        return refused;
    std::shared_ptr<const PrimIndex> target;
    const qvn::Result composed = site(arc.stack, arc.path, true, target);
    if (!composed.ok())
        return composed;

    const PrimIndexNode& root = index.nodes.front();
    // The composed prim's path in the namespace of this tree, which the arc's target is mapped
    // onto. It is copied because root and owner refer into index.nodes and do not survive the
    // insertion below.
    const Path primPath = replacePathPrefix(root.path, root.mapFrom, root.mapTo);
    const PrimIndexNode& owner = index.nodes[static_cast<std::size_t>(node)];
    const LayerOffset arcOffset = concatenateOffsets(owner.offset, arc.offset);
    const int originDepth = namespaceDepth(owner.path);
    // The target's own variant selections are made again here, where stronger opinions of
    // the referencing prim can choose: the variant nodes of its sites that were selected at
    // the prim itself (not at an ancestor) are left out, the nested arcs' ones too, so that
    // a selection written above a payload or reference reaches the variant sets behind it.
    const std::vector<PrimIndexNode>& source = target->nodes;
    // Maps node numbers of the target to numbers in this tree; -1 marks a node left out. One pass
    // is enough because a parent stands before its children in the list.
    std::vector<int> placed(source.size(), -1);
    const int base = static_cast<int>(index.nodes.size());
    std::vector<PrimIndexNode> added;
    std::uint64_t bytes = 0;
    for (std::size_t at = 0; at < source.size(); ++at) {
        const PrimIndexNode& original = source[at];
        if (at > 0) {
            const int parent = placed[static_cast<std::size_t>(original.parent)];
            // Leaving out a variant node leaves out the whole subtree under it, since its children
            // find no placed parent.
            if (parent < 0)
                continue;
            const PrimIndexNode& selectedAt = source[static_cast<std::size_t>(original.parent)];
            // A variant chosen at this prim has the depth of its parent's path as origin. One
            // chosen at an ancestor does not: picked at /a with origin 1, it hangs below a node at
            // /a/b of depth 2 when the child is composed, so it is kept.
            if (original.arc == ArcKind::Variant && original.originDepth == namespaceDepth(selectedAt.path)) {
                if (std::find(reselect.begin(), reselect.end(), parent) == reselect.end())
                    reselect.push_back(parent);
                continue;
            }
        }
        // Left-out nodes shift the numbers: with base 5 and source node 1 dropped, nodes 0 and 2
        // become 5 and 6. That is why children lists are cleared and rebuilt instead of copied.
        placed[at] = base + static_cast<int>(added.size());
        PrimIndexNode copy = original;
        copy.children.clear();
        if (at == 0) {
            copy.parent = node;
            copy.arc = arc.kind;
            copy.originDepth = originDepth;
        } else {
            copy.parent = placed[static_cast<std::size_t>(original.parent)];
            added[static_cast<std::size_t>(copy.parent - base)].children.push_back(placed[at]);
        }
        copy.offset = concatenateOffsets(arcOffset, copy.offset);
        composeMapping(copy, arc.path, primPath);
        bytes += nodeBytes(copy);
        added.push_back(std::move(copy));
    }
    // The budget is checked before the copies enter the tree.
    const qvn::Result charged = charge(bytes, primPath);
    if (!charged.ok())
        return charged;
    index.nodes[static_cast<std::size_t>(node)].children.push_back(base);
    index.nodes.insert(index.nodes.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    index.hasUnloadedPayload = index.hasUnloadedPayload || target->hasUnloadedPayload;
    return addImpliedInherits(index, node, arc, *target, reselect);
}

qvn::Result Composer::addImpliedInherits(PrimIndex& index, int node, const ArcTarget& arc, const PrimIndex& target,
                                         std::vector<int>& reselect)
{
    // An inherit of the arc's target implies the same inherit in the layer stack that holds
    // the arc: a class inside the target prim moves with it, a class outside it (a global
    // class) keeps its path. So an override of that class where the arc is written reaches
    // the prim, stronger than what the arc brings.
    const std::shared_ptr<const LayerStack> stack = index.nodes[static_cast<std::size_t>(node)].layerStack;
    // With the same stack there is no other place for an override to come from. This also ends the
    // recursion, because the inherits grafted below target the node's own stack.
    if (arc.kind == ArcKind::Specialize || arc.stack == stack)
        return {};
    const Path ownerPath = index.nodes[static_cast<std::size_t>(node)].path;
    std::vector<Path> implied;
    for (const int child : target.nodes.front().children) {
        const PrimIndexNode& inherit = target.nodes[static_cast<std::size_t>(child)];
        if (inherit.arc != ArcKind::Inherit || inherit.path.isEmpty())
            continue;
        // With target /Model and an arc on /World/car, a class /Model/_class becomes
        // /World/car/_class, while a class at /_class keeps its path.
        const Path path =
            hasPathPrefix(inherit.path, arc.path) ? replacePathPrefix(inherit.path, arc.path, ownerPath) : inherit.path;
        if (!path.isEmpty() && std::find(implied.begin(), implied.end(), path) == implied.end())
            implied.push_back(path);
    }
    for (const Path& path : implied) {
        const qvn::Result grafted =
            graft(index, node, ArcTarget{ArcKind::Inherit, stack, path, LayerOffset{}, arc.author}, reselect);
        if (!grafted.ok())
            return grafted;
    }
    return {};
}

qvn::Result Composer::addVariants(PrimIndex& index, int node)
{
    const PrimIndexNode& site = index.nodes[static_cast<std::size_t>(node)];
    std::vector<const PrimSpec*> layerRecords;
    for (const LayerStackEntry& entry : site.layerStack->layers())
        layerRecords.push_back(entry.layer->prim(site.path));
    return addVariants(index, node, layerRecords);
}

qvn::Result Composer::addVariants(PrimIndex& index, int node, const std::vector<const PrimSpec*>& layerRecords)
{
    // A copy, not a reference: adding variants appends to index.nodes, which may move the
    // elements.
    const PrimIndexNode site = index.nodes[static_cast<std::size_t>(node)];
    std::vector<std::string> setNames;
    for (const auto& item : composeListOp<std::string>(layerRecords, &PrimSpec::variantSetNames))
        setNames.push_back(item.first);
    // When no record lists its set names, the sets the records define are used, strongest layer
    // first and without repeats.
    if (setNames.empty()) {
        for (const PrimSpec* layerRecord : layerRecords) {
            if (!layerRecord)
                continue;
            for (const VariantSetSpec& set : layerRecord->variantSets) {
                if (std::find(setNames.begin(), setNames.end(), set.name) == setNames.end())
                    setNames.push_back(set.name);
            }
        }
    }
    // A selection may be written inside a variant chosen for another set, listed before or
    // after: the sets that found none are tried again after every pass that added a variant.
    std::vector<std::string> pending = std::move(setNames);
    // With sets color and size, where color is selected inside a size variant, the first pass
    // leaves color pending and adds size, and the second finds color. The loop ends because a
    // further pass needs an added variant, and its set is then no longer pending.
    for (bool addedAny = true; addedAny && !pending.empty();) {
        addedAny = false;
        std::vector<std::string> unselected;
        for (const std::string& setName : pending) {
            const qvn::Result chosen = addVariant(index, node, site, setName, addedAny, unselected);
            if (!chosen.ok())
                return chosen;
        }
        pending = std::move(unselected);
    }
    return {};
}

qvn::Result Composer::addVariant(PrimIndex& index, int node, const PrimIndexNode& site, const std::string& setName,
                                 bool& added, std::vector<std::string>& unselected)
{
    {
        // The arcs and variants added so far are put in strength order before the search.
        sortArcs(index);
        // Searches the whole tree, not just this site, and the first selection found for the set
        // name wins. This is how a choice on the referencing prim reaches a variant set behind a
        // reference or payload.
        const std::string selection = [&]() -> std::string {
            for (const int at : index.strengthOrder()) {
                const PrimIndexNode& other = index.nodes[static_cast<std::size_t>(at)];
                if (other.path.isEmpty())
                    continue;
                for (const LayerStackEntry& entry : other.layerStack->layers()) {
                    const PrimSpec* layerRecord = entry.layer->prim(other.path);
                    if (!layerRecord)
                        continue;
                    for (const auto& [set, variant] : layerRecord->variantSelections) {
                        if (set == setName)
                            return variant;
                    }
                }
            }
            return {};
        }();
        if (selection.empty()) {
            unselected.push_back(setName);
            return {};
        }
        const Path variantPath = site.path.appendVariantSelection(setName, selection);
        if (variantPath.isEmpty())
            return {};
        // The variant belongs to the same stack as its site and uses the same time offset and
        // mapping; what differs is the path at which records are looked up.
        PrimIndexNode variant;
        variant.layerStack = site.layerStack;
        variant.path = variantPath;
        variant.arc = ArcKind::Variant;
        variant.offset = site.offset;
        variant.mapFrom = site.mapFrom;
        variant.mapTo = site.mapTo;
        // Equal to the depth of the parent node's path, which is how graft() recognizes a variant
        // chosen at the prim itself.
        variant.originDepth = namespaceDepth(site.path);
        variant.parent = node;
        const int at = static_cast<int>(index.nodes.size());
        const qvn::Result charged = charge(nodeBytes(variant), site.path);
        if (!charged.ok())
            return charged;
        index.nodes.push_back(std::move(variant));
        index.nodes[static_cast<std::size_t>(node)].children.push_back(at);
        added = true;
        // The variant's records may hold arcs and further variant sets, so it is expanded like any
        // other site. If no layer has a record for the selected variant, expandArcs() returns at
        // once and the node contributes nothing.
        return expandArcs(index, at);
    }
}

} // namespace qvnusd
