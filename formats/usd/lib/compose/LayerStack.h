#pragma once

#include "core/Result.h"
#include "formats/usd/lib/layer/Layer.h"
#include "formats/usd/lib/layer/Resolver.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvnusd {

// The mapping of the inner time into the outer one: first inner, then outer.
LayerOffset concatenateOffsets(const LayerOffset& outer, const LayerOffset& inner);

// A layer of a layer stack and the mapping of its times into the stack's root layer.
struct LayerStackEntry {
    std::shared_ptr<Layer> layer;
    LayerOffset offset;
};

// A root layer and its sub-layers, recursively, strongest first: the root, then each
// sub-layer in the order written with its own sub-layers directly after it.
class LayerStack {
public:
    const std::vector<LayerStackEntry>& layers() const { return layers_; }
    const std::shared_ptr<Layer>& rootLayer() const { return layers_.front().layer; }
    const std::string& identifier() const { return rootLayer()->identifier(); }

private:
    friend class LayerCache;
    std::vector<LayerStackEntry> layers_;
};

// Decides, before a layer file is opened, whether the composition may read it: a failure
// refuses the file (its message says why) and fails the composition.
using LayerOpenGuard = std::function<qvn::Result(const std::string& path)>;

// Opens every layer of one composition once, by its resolved path, and builds each layer
// stack once. Only regular files are opened (Layer::open checks them), and only those the
// guard, when one is set, lets through.
class LayerCache {
public:
    void setOpenGuard(LayerOpenGuard guard) { guard_ = std::move(guard); }
    // The guard's refusal of the first file it refused; empty when it refused none.
    const std::string& refusal() const { return refusal_; }
    // Sub-layers that could not be opened and were left out of their layer stack.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Makes a layer known under its identifier, so that an asset path naming its file gives
    // this layer rather than a second copy read from disk.
    void adopt(const std::shared_ptr<Layer>& layer);

    // Opens the layer an asset path written in the anchor layer names.
    qvn::Result openAsset(const Layer& anchor, std::string_view assetPath, std::shared_ptr<Layer>& out);

    // The layer stack of a root layer. A sub-layer that cannot be opened is left out with a
    // warning; a sub-layer the guard refuses and a sub-layer cycle (a layer that is its own
    // sub-layer, directly or not) are failures.
    qvn::Result layerStack(const std::shared_ptr<Layer>& root, std::shared_ptr<const LayerStack>& out);

private:
    qvn::Result appendSubLayers(const std::shared_ptr<Layer>& layer, const LayerOffset& offset,
                                std::vector<const Layer*>& chain, LayerStack& stack);

    std::unordered_map<std::string, std::shared_ptr<Layer>> layers_;
    std::unordered_map<const Layer*, std::shared_ptr<const LayerStack>> stacks_;
    LayerOpenGuard guard_;
    std::string refusal_;
    std::vector<std::string> warnings_;
};

} // namespace qvnusd
