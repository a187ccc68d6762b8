#pragma once

#include "core/Result.h"
#include "formats/usd/lib/compose/Composer.h"
#include "formats/usd/lib/compose/LayerStack.h"
#include "formats/usd/lib/layer/Layer.h"
#include "formats/usd/lib/stage/Prim.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvnusd {

// A root layer with its layer stack and everything its arcs bring, composed into one prim
// tree. Edits go to the root layer. Stage metadata comes from the root layer, with the
// fallbacks metersPerUnit 0.01, upAxis "Y", 24 time codes and frames per second and start
// and end time codes 0.
class Stage {
public:
    // Composes a stage on a layer; loadAll composes the payloads too. Every prim is
    // composed here, so a composition cycle or composition beyond the memory budget fails
    // the open and no stage is given.
    // The guard, when given, decides before each further layer file is opened whether it
    // may be read; a refused file fails the open.
    static qvn::Result open(const std::shared_ptr<Layer>& rootLayer, bool loadAll, std::shared_ptr<Stage>& out,
                            const ComposeLimits& limits = {}, LayerOpenGuard guard = {});
    // Opens the layer file first.
    static qvn::Result open(const std::string& path, bool loadAll, std::shared_ptr<Stage>& out,
                            const ComposeLimits& limits = {});
    // A stage on a new anonymous layer.
    static std::shared_ptr<Stage> createNew(std::string_view tag = "root");

    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    const std::shared_ptr<Layer>& rootLayer() const { return rootLayer_; }
    const LayerStack& layerStack() const { return *rootStack_; }

    Prim pseudoRoot();
    // The prim at an absolute prim path, through instances as instance proxies; invalid
    // when no prim is composed there.
    Prim primAtPath(const Path& path);
    Prim defaultPrim();
    // Only a root prim can be the default prim.
    bool setDefaultPrim(const Prim& prim);

    // Authors a "def" (with the type name when not empty) at the path in the root layer;
    // ancestors that are not defined yet become "def" too.
    Prim definePrim(const Path& path, Token typeName = {});
    // Authors an "over" at the path unless the root layer has a record there already.
    Prim overridePrim(const Path& path);

    // The prims the default predicate admits, depth first in child order, instance
    // proxies included; the pseudo-root is not listed.
    std::vector<Prim> traverse();

    double startTimeCode() const;
    double endTimeCode() const;
    double timeCodesPerSecond() const;
    double framesPerSecond() const;
    void setStartTimeCode(double time);
    void setEndTimeCode(double time);
    void setTimeCodesPerSecond(double rate);
    void setFramesPerSecond(double rate);
    double metersPerUnit() const;
    void setMetersPerUnit(double metersPerUnit);
    Token upAxis() const;
    void setUpAxis(Token axis);

    // Sub-layers and arcs that could not be followed (a missing layer, a reference to no
    // prim), sub-layers first.
    std::vector<std::string> compositionWarnings() const;
    // The failure of the last composition after an edit, empty when it worked.
    const std::string& compositionError() const { return compositionError_; }

    // For the handles: the composed prim at a stage or prototype path (null when it cannot
    // be composed), and the edit generation that tells them to look again.
    std::shared_ptr<const ComposedPrim> composedPrim(const Path& path);
    std::uint64_t generation() const { return generation_; }
    // Drops what was composed, after an edit of records or arcs.
    void invalidate();

private:
    Stage() = default;
    qvn::Result compose(const Path& path, std::shared_ptr<const ComposedPrim>& out);
    qvn::Result composeSubtree(const Path& start);
    Path prototypeFor(const ComposedPrim& instance);
    bool composedAtStagePath(const Path& path) const;
    void afterNewSpec(const Path& path);
    bool addChildInPlace(const Path& path);

    std::shared_ptr<Layer> rootLayer_;
    LayerCache layers_;
    std::shared_ptr<const LayerStack> rootStack_;
    std::unique_ptr<Composer> composer_;
    std::unordered_map<Path, std::shared_ptr<ComposedPrim>> prims_;
    // Composed prims whose index has arcs: an edit may change what they bring.
    std::size_t primsWithArcs_ = 0;
    std::map<std::string, Path> prototypesByKey_;
    std::uint64_t generation_ = 1;
    std::string compositionError_;
};

} // namespace qvnusd
