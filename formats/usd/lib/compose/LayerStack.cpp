#include "formats/usd/lib/compose/LayerStack.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qvnusd {

LayerOffset concatenateOffsets(const LayerOffset& outer, const LayerOffset& inner)
{
    return LayerOffset{outer.offset + outer.scale * inner.offset, outer.scale * inner.scale};
}

void LayerCache::adopt(const std::shared_ptr<Layer>& layer) { layers_.emplace(layer->identifier(), layer); }

qvn::Result LayerCache::openAsset(const Layer& anchor, std::string_view assetPath, std::shared_ptr<Layer>& out)
{
    const std::string path = resolveLayerAssetPath(anchor, assetPath);
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(path, failure);
    const std::string key = failure ? path : canonical.string();
    if (const auto found = layers_.find(key); found != layers_.end()) {
        out = found->second;
        return {};
    }
    if (guard_) {
        if (const qvn::Result allowed = guard_(path); !allowed.ok()) {
            if (refusal_.empty())
                refusal_ = allowed.messageText();
            return allowed;
        }
    }
    std::shared_ptr<Layer> layer;
    const qvn::Result opened = Layer::open(path, layer);
    if (!opened.ok())
        return opened;
    layers_.emplace(key, layer);
    out = std::move(layer);
    return {};
}

qvn::Result LayerCache::layerStack(const std::shared_ptr<Layer>& root, std::shared_ptr<const LayerStack>& out)
{
    if (const auto found = stacks_.find(root.get()); found != stacks_.end()) {
        out = found->second;
        return {};
    }
    auto stack = std::make_shared<LayerStack>();
    std::vector<const Layer*> chain;
    const qvn::Result built = appendSubLayers(root, LayerOffset{}, chain, *stack);
    if (!built.ok())
        return built;
    stacks_.emplace(root.get(), stack);
    out = std::move(stack);
    return {};
}

qvn::Result LayerCache::appendSubLayers(const std::shared_ptr<Layer>& layer, const LayerOffset& offset,
                                        std::vector<const Layer*>& chain, LayerStack& stack)
{
    if (std::find(chain.begin(), chain.end(), layer.get()) != chain.end())
        return qvn::Result::failure("USD sub-layer cycle: layer '" + layer->identifier() +
                                    "' is a sub-layer of itself");
    stack.layers_.push_back(LayerStackEntry{layer, offset});
    chain.push_back(layer.get());
    for (const SubLayer& subLayer : layer->metadata().subLayers) {
        std::shared_ptr<Layer> opened;
        const qvn::Result result = openAsset(*layer, subLayer.assetPath, opened);
        if (!result.ok()) {
            const std::string cause = "sub-layer '" + subLayer.assetPath + "' of layer '" + layer->identifier() +
                                      "': " + result.messageText();
            if (!refusal_.empty())
                return qvn::Result::failure("Refused " + cause);
            warnings_.push_back("Skipping the " + cause);
            continue;
        }
        const qvn::Result nested =
            appendSubLayers(opened, concatenateOffsets(offset, subLayer.layerOffset), chain, stack);
        if (!nested.ok())
            return nested;
    }
    chain.pop_back();
    return {};
}

} // namespace qvnusd
