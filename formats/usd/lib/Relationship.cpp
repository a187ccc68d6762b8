/*
 * Reads and edits the target paths of a relationship on a composed prim. Reading walks the prim's
 * contributing layer records, takes the targets of the first one that lists any, and moves those
 * paths from the namespace of their layer to the stage. Editing goes to the root layer's record
 * alone and stores paths as given, without the mapping that reading applies. The path mapping is a
 * free function, so it can serve other lists of authored paths as well.
 */
#include "formats/usd/lib/Relationship.h"

#include "formats/usd/lib/Stage.h"

#include <algorithm>

namespace qvnusd {
namespace {

// The path on the stage that a path inside an instance's prototype stands for, seen from
// an instance proxy: the prototype's root becomes the instance.
Path toInstanceNamespace(const Prim& proxy, const Path& path)
{
    const Path prototypePath = proxy.prototypePath();
    Path prototypeRoot = prototypePath;
    Path instanceRoot = proxy.path();
    // Climbs both paths in step until the prototype side is a child of the absolute root. With
    // prototype path /P/a/b and proxy /world/inst/a/b, two steps leave /P and /world/inst, so a
    // target /P/mat becomes /world/inst/mat.
    while (!prototypeRoot.parent().isAbsoluteRoot() && !prototypeRoot.parent().isEmpty()) {
        prototypeRoot = prototypeRoot.parent();
        instanceRoot = instanceRoot.parent();
    }
    const Path mapped = replacePathPrefix(path, prototypeRoot, instanceRoot);
    // A path outside the prototype has no counterpart under the instance and is kept.
    return mapped.isEmpty() ? path : mapped;
}

} // namespace

bool Relationship::isValid() const
{
    if (!prim_.isValid())
        return false;
    const std::string name = name_.str();
    for (const PrimSpecRef& ref : prim_.primIndex().layerRecords) {
        // The record's own path is used, not the prim's, since a referenced layer may hold the
        // prim under another name.
        const PropertySpec* layerRecord = ref.layer->property(ref.path.appendProperty(name));
        if (layerRecord && layerRecord->isRelationship)
            return true;
    }
    return false;
}

std::vector<Path> mapAuthoredPaths(const Prim& prim, const PrimSpecRef& ref, const std::vector<Path>& written)
{
    // Relative paths are read from the prim the record belongs to, in its own layer's
    // namespace, and then moved onto the stage like absolute ones.
    std::vector<Path> paths;
    const PrimIndex& index = prim.primIndex();
    // Variant selections are dropped from the anchor, so that a relative path written inside a
    // variant resolves against plain prim names.
    const Path anchor = withoutVariantSelections(ref.path);
    for (const Path& path : written) {
        const Path absolute = makeAbsolutePath(path, anchor);
        if (absolute.isEmpty())
            continue;
        const Path mapped = index.mapToStage(ref.node, absolute);
        // A path that the node's mapping does not cover stays as its layer wrote it instead of
        // being lost.
        const Path onStage = mapped.isEmpty() ? absolute : mapped;
        paths.push_back(prim.isInstanceProxy() ? toInstanceNamespace(prim, onStage) : onStage);
    }
    return paths;
}

std::vector<Path> Relationship::targets() const
{
    if (!prim_.isValid())
        return {};
    const std::string name = name_.str();
    for (const PrimSpecRef& ref : prim_.primIndex().layerRecords) {
        const PropertySpec* layerRecord = ref.layer->property(ref.path.appendProperty(name));
        // A record with an empty list does not end the search, so weaker records can still supply
        // the targets.
        if (layerRecord && layerRecord->isRelationship && !layerRecord->targets.empty())
            return mapAuthoredPaths(prim_, ref, layerRecord->targets);
    }
    return {};
}

PropertySpec* Relationship::editableSpec() const
{
    // This test has to come first: defineRelationship() creates the record in the root layer,
    // which must not happen for a prim that cannot be edited.
    if (!prim_.editableSpec())
        return nullptr;
    return prim_.stage()->rootLayer()->defineRelationship(prim_.path(), name_.str());
}

bool Relationship::setTargets(const std::vector<Path>& targets) const
{
    PropertySpec* layerRecord = editableSpec();
    if (layerRecord)
        layerRecord->targets = targets;
    return layerRecord != nullptr;
}

bool Relationship::addTarget(const Path& target) const
{
    PropertySpec* layerRecord = editableSpec();
    if (!layerRecord)
        return false;
    // Compares with the root layer's own list, not with the composed result of targets().
    if (std::find(layerRecord->targets.begin(), layerRecord->targets.end(), target) == layerRecord->targets.end())
        layerRecord->targets.push_back(target);
    return true;
}

} // namespace qvnusd
