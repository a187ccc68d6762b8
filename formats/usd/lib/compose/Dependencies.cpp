#include "formats/usd/lib/compose/Dependencies.h"

#include "formats/usd/lib/layer/Layer.h"
#include "formats/usd/lib/layer/Resolver.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <unordered_set>

namespace qvnusd {
namespace {

void appendOnce(std::vector<std::string>& list, const std::string& item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// The same file under one name, whatever path reached it.
std::string visitKey(const std::string& resolved)
{
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(resolved, failure);
    return failure ? resolved : canonical.string();
}

void collectAssetValues(const Value& value, std::vector<std::string>& paths)
{
    if (const AssetPath* asset = value.get<AssetPath>())
        paths.push_back(asset->authored);
    if (const auto* assets = value.get<std::vector<AssetPath>>())
        for (const AssetPath& asset : *assets)
            paths.push_back(asset.authored);
}

template <class T>
void forEachListItem(const ListOp<T>& op, const auto& f)
{
    for (const std::vector<T>* items : {&op.explicitItems, &op.addedItems, &op.prependedItems, &op.appendedItems})
        for (const T& item : *items)
            f(item);
}

// The layer and asset paths one layer writes: its sub-layers, the arcs of its prim records
// (variant bodies included) and asset values of its attributes.
void collectWrittenPaths(const Layer& layer, std::vector<std::string>& layerPaths, std::vector<std::string>& assetPaths)
{
    for (const SubLayer& subLayer : layer.metadata().subLayers)
        layerPaths.push_back(subLayer.assetPath);
    std::vector<Path> pending{Path::absoluteRoot()};
    while (!pending.empty()) {
        const Path path = pending.back();
        pending.pop_back();
        const PrimSpec* layerRecord = layer.prim(path);
        if (!layerRecord)
            continue;
        const auto addArc = [&](const Reference& arc) {
            if (!arc.assetPath.empty())
                layerPaths.push_back(arc.assetPath);
        };
        forEachListItem(layerRecord->references, addArc);
        forEachListItem(layerRecord->payloads, addArc);
        for (const Token& child : layerRecord->children)
            pending.push_back(path.appendChild(child.str()));
        for (const VariantSetSpec& set : layerRecord->variantSets)
            for (const std::string& variant : set.variants)
                pending.push_back(path.appendVariantSelection(set.name, variant));
    }
    for (const auto& [propertyPath, property] : layer.properties()) {
        if (property.defaultValue)
            collectAssetValues(*property.defaultValue, assetPaths);
        for (const auto& [time, value] : property.timeSamples)
            collectAssetValues(value, assetPaths);
    }
    // The property map has no order of its own; sort so that the listing is repeatable.
    std::sort(assetPaths.begin(), assetPaths.end());
}

} // namespace

qvn::Result computeAllDependencies(const std::string& path, LayerDependencies& out,
                                   const std::function<bool(const std::string&)>& mayOpen)
{
    out = {};
    std::shared_ptr<Layer> root;
    if (!isRegularFile(path)) {
        std::string package;
        std::string packaged;
        if (!splitPackageRelativePath(path, package, packaged) || !isRegularFile(package))
            return qvn::Result::failure("cannot read '" + path + "': not a regular file");
    }
    const qvn::Result opened = Layer::open(path, root);
    if (!opened.ok())
        return opened;
    std::unordered_set<std::string> visited{visitKey(path)};
    out.layers.push_back(path);
    std::deque<std::shared_ptr<Layer>> queue{root};
    while (!queue.empty()) {
        const std::shared_ptr<Layer> layer = queue.front();
        queue.pop_front();
        std::vector<std::string> layerPaths;
        std::vector<std::string> assetPaths;
        collectWrittenPaths(*layer, layerPaths, assetPaths);
        for (const std::string& written : layerPaths) {
            const std::string resolved = resolveAssetPath(*layer, written);
            if (resolved.empty()) {
                appendOnce(out.unresolved, written);
                continue;
            }
            if (!visited.insert(visitKey(resolved)).second)
                continue;
            if (mayOpen && !mayOpen(resolved)) {
                out.layers.push_back(resolved);
                continue;
            }
            std::shared_ptr<Layer> next;
            if (!Layer::open(resolved, next).ok()) {
                appendOnce(out.unresolved, written);
                continue;
            }
            out.layers.push_back(resolved);
            queue.push_back(std::move(next));
        }
        for (const std::string& written : assetPaths) {
            const std::string resolved = resolveAssetPath(*layer, written);
            appendOnce(resolved.empty() ? out.unresolved : out.assets, resolved.empty() ? written : resolved);
        }
    }
    return {};
}

} // namespace qvnusd
