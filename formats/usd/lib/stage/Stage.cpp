#include "formats/usd/lib/stage/Stage.h"

#include <algorithm>
#include <unordered_set>

namespace qvnusd {
namespace {

// Prims with more children than this keep them as a set too.
constexpr std::size_t kChildSetThreshold = 16;

// Child names of the contributing records, strongest first, each once.
std::vector<Token> childNames(const PrimIndex& index)
{
    std::vector<Token> names;
    std::unordered_set<Token> seen;
    for (const PrimSpecRef& ref : index.layerRecords) {
        for (const Token& name : ref.layerRecord->children) {
            if (seen.insert(name).second)
                names.push_back(name);
        }
    }
    return names;
}

// Reorders names by an authored order: the listed names that exist come in the listed
// order; each unlisted name stays behind the listed name it followed (at the front when
// no listed name came before it).
void applyOrder(std::vector<Token>& names, const std::vector<Token>& order)
{
    std::vector<Token> leading;
    std::vector<std::vector<Token>> following(order.size());
    int current = -1;
    for (const Token& name : names) {
        const auto listed = std::find(order.begin(), order.end(), name);
        if (listed != order.end())
            current = static_cast<int>(listed - order.begin());
        else if (current < 0)
            leading.push_back(name);
        else
            following[static_cast<std::size_t>(current)].push_back(name);
    }
    std::vector<Token> result = std::move(leading);
    for (std::size_t at = 0; at < order.size(); ++at) {
        if (std::find(names.begin(), names.end(), order[at]) != names.end()) {
            if (std::find(result.begin(), result.end(), order[at]) == result.end())
                result.push_back(order[at]);
        }
        result.insert(result.end(), following[at].begin(), following[at].end());
    }
    names = std::move(result);
}

// A key that is the same for two instances exactly when their arcs are: every node below
// the instance's own site, with its layer stack, path, arc, time mapping and parent.
std::string prototypeKey(const PrimIndex& index)
{
    std::string key;
    for (std::size_t at = 1; at < index.nodes.size(); ++at) {
        const PrimIndexNode& node = index.nodes[at];
        key += std::to_string(node.parent) + '|' + std::to_string(static_cast<int>(node.arc)) + '|' +
               node.layerStack->identifier() + '|' + node.path.text() + '|' + std::to_string(node.offset.offset) + '|' +
               std::to_string(node.offset.scale) + '\n';
    }
    return key;
}

// True when the node lies below an inherit arc: its records are a class's opinions.
bool reachedThroughInherit(const PrimIndex& index, int node)
{
    for (int at = node; at > 0; at = index.nodes[static_cast<std::size_t>(at)].parent) {
        if (index.nodes[static_cast<std::size_t>(at)].arc == ArcKind::Inherit)
            return true;
    }
    return false;
}

} // namespace

qvn::Result Stage::open(const std::shared_ptr<Layer>& rootLayer, bool loadAll, std::shared_ptr<Stage>& out,
                        const ComposeLimits& limits, LayerOpenGuard guard)
{
    if (!rootLayer)
        return qvn::Result::failure("Cannot open a USD stage without a root layer");
    std::shared_ptr<Stage> stage(new Stage());
    stage->rootLayer_ = rootLayer;
    stage->layers_.adopt(rootLayer);
    stage->layers_.setOpenGuard(std::move(guard));
    const auto refuse = [&](const qvn::Result& result) {
        return qvn::Result::failure("Cannot open a USD stage on layer '" + rootLayer->identifier() +
                                    "': " + result.messageText());
    };
    const qvn::Result stacked = stage->layers_.layerStack(rootLayer, stage->rootStack_);
    if (!stacked.ok())
        return refuse(stacked);
    stage->composer_ = std::make_unique<Composer>(stage->layers_, stage->rootStack_, loadAll, limits);
    const qvn::Result composed = stage->composeSubtree(Path::absoluteRoot());
    if (!composed.ok())
        return refuse(composed);
    out = std::move(stage);
    return {};
}

qvn::Result Stage::open(const std::string& path, bool loadAll, std::shared_ptr<Stage>& out, const ComposeLimits& limits)
{
    std::shared_ptr<Layer> layer;
    const qvn::Result opened = Layer::open(path, layer);
    if (!opened.ok())
        return opened;
    return open(layer, loadAll, out, limits);
}

std::vector<std::string> Stage::compositionWarnings() const
{
    std::vector<std::string> warnings = layers_.warnings();
    const std::vector<std::string>& arcs = composer_->warnings();
    warnings.insert(warnings.end(), arcs.begin(), arcs.end());
    return warnings;
}

std::shared_ptr<Stage> Stage::createNew(std::string_view tag)
{
    std::shared_ptr<Stage> stage;
    const qvn::Result opened = open(Layer::createAnonymous(tag), true, stage);
    return opened.ok() ? stage : nullptr;
}

qvn::Result Stage::composeSubtree(const Path& start)
{
    // Every prim below, each prototype once: the prims of a prototype are composed at their
    // prototype paths, never once per instance.
    std::unordered_set<Path> walkedPrototypes;
    std::vector<Path> pending{start};
    while (!pending.empty()) {
        const Path path = pending.back();
        pending.pop_back();
        std::shared_ptr<const ComposedPrim> prim;
        const qvn::Result composed = compose(path, prim);
        if (!composed.ok())
            return composed;
        if (prim->isInstance) {
            if (walkedPrototypes.insert(prim->prototype).second)
                pending.push_back(prim->prototype);
            continue;
        }
        for (auto name = prim->children.rbegin(); name != prim->children.rend(); ++name)
            pending.push_back(path.appendChild(name->str()));
    }
    return {};
}

Path Stage::prototypeFor(const ComposedPrim& instance)
{
    const std::string key = prototypeKey(*instance.index);
    const auto found = prototypesByKey_.find(key);
    if (found != prototypesByKey_.end())
        return found->second;
    const Path path = Path::absoluteRoot().appendChild("__Prototype_" + std::to_string(prototypesByKey_.size() + 1));
    prototypesByKey_.emplace(key, path);
    composer_->seedPrototype(path, instance.path, *instance.index);
    return path;
}

qvn::Result Stage::compose(const Path& path, std::shared_ptr<const ComposedPrim>& out)
{
    if (const auto found = prims_.find(path); found != prims_.end()) {
        out = found->second;
        return {};
    }
    std::shared_ptr<const PrimIndex> index;
    const qvn::Result indexed = composer_->index(path, index);
    if (!indexed.ok())
        return indexed;
    auto prim = std::make_shared<ComposedPrim>();
    prim->path = path;
    prim->index = index;
    bool specifierFound = false;
    bool activeFound = false;
    bool instanceableFound = false;
    for (const PrimSpecRef& ref : index->layerRecords) {
        const PrimSpec& layerRecord = *ref.layerRecord;
        if (!specifierFound && layerRecord.specifier != Specifier::Over && !reachedThroughInherit(*index, ref.node)) {
            prim->specifier = layerRecord.specifier;
            specifierFound = true;
        }
        if (prim->typeName.empty() && !layerRecord.typeName.empty())
            prim->typeName = layerRecord.typeName;
        if (!prim->kind && layerRecord.kind)
            prim->kind = layerRecord.kind;
        if (!activeFound && layerRecord.active) {
            prim->active = *layerRecord.active;
            activeFound = true;
        }
        if (!instanceableFound && layerRecord.instanceable) {
            prim->instanceable = *layerRecord.instanceable;
            instanceableFound = true;
        }
    }
    // Only when nothing but inherited classes says more than "over" does the prim take
    // their specifier: inheriting a class does not make a defined prim abstract.
    for (const PrimSpecRef& ref : index->layerRecords) {
        if (!specifierFound && ref.layerRecord->specifier != Specifier::Over) {
            prim->specifier = ref.layerRecord->specifier;
            specifierFound = true;
        }
    }
    if (path.isAbsoluteRoot())
        prim->specifier = Specifier::Def;
    prim->loaded = !index->hasUnloadedPayload;
    // A prim without arcs has nothing to share: it is not an instance.
    prim->isInstance = prim->instanceable && index->hasArcs() && !path.isAbsoluteRoot();
    if (prim->isInstance) {
        prim->prototype = prototypeFor(*prim);
        std::shared_ptr<const ComposedPrim> prototype;
        const qvn::Result composed = compose(prim->prototype, prototype);
        if (!composed.ok())
            return composed;
        prim->prototypeRecord = std::move(prototype);
    } else {
        prim->children = childNames(*index);
        for (auto ref = index->layerRecords.rbegin(); ref != index->layerRecords.rend(); ++ref) {
            if (ref->layerRecord->primOrder)
                applyOrder(prim->children, *ref->layerRecord->primOrder);
        }
        if (prim->children.size() > kChildSetThreshold)
            prim->childSet.insert(prim->children.begin(), prim->children.end());
    }
    if (index->hasArcs())
        ++primsWithArcs_;
    prims_.emplace(path, prim);
    out = std::move(prim);
    return {};
}

std::shared_ptr<const ComposedPrim> Stage::composedPrim(const Path& path)
{
    std::shared_ptr<const ComposedPrim> prim;
    const qvn::Result composed = compose(path, prim);
    if (!composed.ok()) {
        compositionError_ = composed.messageText();
        return nullptr;
    }
    return prim;
}

void Stage::invalidate()
{
    prims_.clear();
    primsWithArcs_ = 0;
    composer_->forget();
    ++generation_;
}

void Stage::afterNewSpec(const Path& path)
{
    if (!addChildInPlace(path))
        invalidate();
}

// A new prim record in the root layer below a parent that had one: when nothing composed can
// bring it anywhere else (no arcs, no prototypes), only the parent's child names change,
// so that writing many prims does not compose the stage again after each one.
bool Stage::addChildInPlace(const Path& path)
{
    if (primsWithArcs_ > 0 || !prototypesByKey_.empty() || composer_->hasIndex(path))
        return false;
    ++generation_;
    const auto parent = prims_.find(path.parent());
    if (parent == prims_.end())
        return true;
    ComposedPrim& record = *parent->second;
    for (const PrimSpecRef& ref : record.index->layerRecords) {
        if (ref.layerRecord->primOrder)
            return false;
    }
    const Token name(path.name());
    if (record.hasChild(name))
        return true;
    record.children.push_back(name);
    if (!record.childSet.empty())
        record.childSet.insert(name);
    else if (record.children.size() > kChildSetThreshold)
        record.childSet.insert(record.children.begin(), record.children.end());
    return true;
}

Prim Stage::pseudoRoot()
{
    auto prim = composedPrim(Path::absoluteRoot());
    return prim ? Prim(this, prim, Path::absoluteRoot(), false) : Prim();
}

bool Stage::composedAtStagePath(const Path& path) const
{
    // A prim is composed at its own stage path only when the walk from the pseudo-root
    // reached it through child names (which an edit only adds to, until everything is
    // composed again) and no instance lies above it: an instance's descendants are composed
    // at prototype paths, below a root named after the prototypes.
    if (!prototypesByKey_.empty() && path.text().rfind("/__Prototype_", 0) == 0)
        return false;
    return prims_.count(path) != 0;
}

Prim Stage::primAtPath(const Path& path)
{
    if (path.isAbsoluteRoot())
        return pseudoRoot();
    if (!path.isAbsolute() || path.kind() != Path::Kind::Prim)
        return {};
    // From the nearest ancestor composed at its own path (the pseudo-root at the latest)
    // down by child names: a lookup costs the levels below that ancestor, not the depth.
    std::vector<std::string> names;
    Path ancestor = path;
    while (!ancestor.isAbsoluteRoot() && !composedAtStagePath(ancestor)) {
        names.push_back(ancestor.name());
        ancestor = ancestor.parent();
    }
    Prim prim = ancestor.isAbsoluteRoot() ? pseudoRoot() : Prim(this, prims_.at(ancestor), ancestor, false);
    for (auto name = names.rbegin(); prim && name != names.rend(); ++name)
        prim = prim.child(*name);
    return prim;
}

Prim Stage::defaultPrim()
{
    const Token& name = rootLayer_->metadata().defaultPrim;
    return name.empty() ? Prim() : primAtPath(Path::absoluteRoot().appendChild(name.str()));
}

bool Stage::setDefaultPrim(const Prim& prim)
{
    if (!prim || prim.stage() != this || prim.path().parent() != Path::absoluteRoot())
        return false;
    rootLayer_->metadata().defaultPrim = Token(prim.name());
    return true;
}

Prim Stage::definePrim(const Path& path, Token typeName)
{
    if (!path.isAbsolute() || path.kind() != Path::Kind::Prim)
        return {};
    const Path parentPath = path.parent();
    if (!parentPath.isAbsoluteRoot()) {
        const Prim parent = primAtPath(parentPath);
        if (parent.isInstanceProxy())
            return {};
        if (!parent || !parent.isDefined()) {
            if (!definePrim(parentPath))
                return {};
        }
    }
    const bool isNew = rootLayer_->prim(path) == nullptr;
    if (!rootLayer_->definePrim(path, Specifier::Def, typeName))
        return {};
    if (isNew)
        afterNewSpec(path);
    else
        invalidate();
    return primAtPath(path);
}

Prim Stage::overridePrim(const Path& path)
{
    if (!path.isAbsolute() || path.kind() != Path::Kind::Prim)
        return {};
    if (!rootLayer_->prim(path)) {
        const Prim existing = primAtPath(path);
        if (existing.isInstanceProxy())
            return {};
        const bool parentHadSpec = rootLayer_->prim(path.parent()) != nullptr;
        if (!rootLayer_->definePrim(path, Specifier::Over))
            return {};
        if (parentHadSpec)
            afterNewSpec(path);
        else
            invalidate();
    }
    return primAtPath(path);
}

std::vector<Prim> Stage::traverse()
{
    std::vector<Prim> prims;
    std::vector<Prim> pending;
    const Prim root = pseudoRoot();
    if (!root)
        return prims;
    pending = root.children();
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        Prim next = pending.back();
        pending.pop_back();
        std::vector<Prim> children = next.children();
        pending.insert(pending.end(), children.rbegin(), children.rend());
        prims.push_back(std::move(next));
    }
    return prims;
}

double Stage::startTimeCode() const { return rootLayer_->metadata().startTimeCode.value_or(0.0); }
double Stage::endTimeCode() const { return rootLayer_->metadata().endTimeCode.value_or(0.0); }
double Stage::timeCodesPerSecond() const { return rootLayer_->metadata().timeCodesPerSecond.value_or(24.0); }
double Stage::framesPerSecond() const { return rootLayer_->metadata().framesPerSecond.value_or(24.0); }
void Stage::setStartTimeCode(double time) { rootLayer_->metadata().startTimeCode = time; }
void Stage::setEndTimeCode(double time) { rootLayer_->metadata().endTimeCode = time; }
void Stage::setTimeCodesPerSecond(double rate) { rootLayer_->metadata().timeCodesPerSecond = rate; }
void Stage::setFramesPerSecond(double rate) { rootLayer_->metadata().framesPerSecond = rate; }
double Stage::metersPerUnit() const { return rootLayer_->metadata().metersPerUnit.value_or(0.01); }
void Stage::setMetersPerUnit(double metersPerUnit) { rootLayer_->metadata().metersPerUnit = metersPerUnit; }
Token Stage::upAxis() const { return rootLayer_->metadata().upAxis.value_or(Token("Y")); }
void Stage::setUpAxis(Token axis) { rootLayer_->metadata().upAxis = axis; }

} // namespace qvnusd
