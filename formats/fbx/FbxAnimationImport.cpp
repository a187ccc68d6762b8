/*
 * Turns the key curves of an FBX scene into animations sampled once per frame. For each stack,
 * readAnimationStacks lets computeFrameRange find the span of the keys and sampleNodeChannels
 * evaluate the nodes at each frame of it, and stores the result as a record in the import context.
 * buildAnimations then makes the asset's animations from these records. It drops channels whose
 * nodeId is -1, and sampling sets only the node pointer, so the ids have to be filled in before it
 * runs. The tracks of a stack share one buffer of times.
 */
#include "core/Log.h"
#include "formats/fbx/FbxImportContext.h"

#include <algorithm>
#include <cmath>

namespace qvnx {

namespace {

// Stacks longer than this many frames are sampled over their first frames only, so a file
// with a far-off key cannot make the import take unbounded memory and time.
constexpr std::int64_t kMaxSampledFrames = 100000;

// The frame a time falls on at the scene's frame rate; a time a rounding error short of a
// frame counts as that frame. Frames stay within +-1e15, whatever rate the file names.
std::int64_t frameOf(std::int64_t ticks, double framesPerSecond)
{
    // The small addend lifts 2.9999999 to frame 3, while 2.5 still gives 2. The clamp comes before
    // the cast because converting a double outside the 64-bit range is undefined; it also keeps
    // the difference of two frames well within that range.
    const double frame = std::floor(qvnfbx::ticksToSeconds(ticks) * framesPerSecond + 1e-6);
    return static_cast<std::int64_t>(std::clamp(frame, -1e15, 1e15));
}

// Widens the stack's frame range to the keys of every curve of its layers, logging what it
// finds at level 4, and collects the layers.
void computeFrameRange(const qvnfbx::AnimStack& stack, FbxStackRecord& record, FbxImportContext& context,
                       std::vector<const qvnfbx::AnimLayer*>& layers, double framesPerSecond, bool& keyed)
{
    layers.clear();
    std::ostream& out = qvn::logInfo(4);
    out << "Computing frame range for animation stack '" << stack.name << "'\n"
        << " - number of layers: " << stack.layers.size() << '\n';
    for (std::size_t i = 0; i < stack.layers.size(); ++i) {
        const qvnfbx::AnimLayer* layer = stack.layers[i];
        if (!layer) {
            out << " - Skipping layer #" << i << '\n';
            continue;
        }
        out << " - Layer #" << i << ": '" << layer->name << "'\n";
        // The context gathers the layers of all stacks, while the layers argument holds just those
        // of this one, which is what isPropertyAnimated needs to tell stacks apart.
        context.animationLayers.push_back(layer);
        layers.push_back(layer);
        out << "   - # anim curve nodes: " << layer->curveNodes.size() << '\n';
        for (std::size_t j = 0; j < layer->curveNodes.size(); ++j) {
            const qvnfbx::AnimCurveNode* curveNode = layer->curveNodes[j];
            if (!curveNode) {
                out << "     - Skipping animation curve node #" << j << '\n';
                continue;
            }
            out << "   - Animation curve node #" << j << ": '" << curveNode->name << "'\n"
                << "     - # channels: " << curveNode->channelCount() << '\n';
            for (std::size_t k = 0; k < curveNode->channels.size(); ++k) {
                const qvnfbx::AnimCurve* curve = curveNode->channels[k].curve;
                out << "       - channel #" << k << ": \n"
                    << "         - # curves:" << (curve ? 1 : 0) << ": \n";
                if (!curve)
                    continue;
                const int keys = curve->keyCount();
                out << "         - curve #0: '" << curve->name << "'\n"
                    << "           - # keys: " << keys << '\n';
                // A curve without keys has no frames to report.
                if (keys == 0)
                    continue;
                // Only the two ends are read, which relies on the times being in ascending order.
                const std::int64_t f0 = frameOf(curve->times.front(), framesPerSecond);
                const std::int64_t f1 = frameOf(curve->times.back(), framesPerSecond);
                // Until the first curve with keys is met, the record's own start and end mean
                // nothing, so that curve sets both. Later ones only widen the range: curves over
                // frames 5 to 20 and 2 to 12 give 2 to 20. If keyed is still false at the end, the
                // caller samples nothing.
                if (!keyed || f0 < record.startFrame) {
                    record.startFrame = f0;
                    out << "           - Updated range frame 0: " << record.startFrame << '\n';
                }
                if (!keyed || record.endFrame < f1) {
                    record.endFrame = f1;
                    out << "           - Updated range frame 1: " << record.endFrame << '\n';
                }
                keyed = true;
            }
        }
    }
    out.flush();
}

void appendVector(BufferDataT<float>& buffer, const qvnfbx::Vector3& v)
{
    buffer.values.insert(buffer.values.end(),
                         {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
}

std::shared_ptr<BufferDataT<float>> trackIf(bool animated, AccessorType type)
{
    // A null track stands for a property without animation; allFinite accepts it and
    // buildAnimations passes over it.
    return animated ? std::make_shared<BufferDataT<float>>(type, false) : nullptr;
}

bool allFinite(const std::shared_ptr<BufferDataT<float>>& track)
{
    return !track || std::all_of(track->values.begin(), track->values.end(), [](float v) { return std::isfinite(v); });
}

// One channel per node that the stack's layers animate, sampled at every frame of the range.
void sampleNodeChannels(const qvnfbx::Scene& scene, const std::vector<const qvnfbx::AnimLayer*>& layers,
                        FbxStackRecord& record, double framesPerSecond, std::int64_t frameCount)
{
    for (const qvnfbx::Node* node : scene.nodes()) {
        // Each property is judged by itself, so a node with only rotation curves gets only a
        // rotation track and the other two stay static.
        const bool t = isPropertyAnimated(*node, "Lcl Translation", layers);
        const bool r = isPropertyAnimated(*node, "Lcl Rotation", layers);
        const bool s = isPropertyAnimated(*node, "Lcl Scaling", layers);
        if (!t && !r && !s)
            continue;
        FbxChannelRecord channel;
        channel.node = node;
        channel.translations = trackIf(t, VEC3);
        channel.rotations = trackIf(r, VEC4);
        channel.scales = trackIf(s, VEC3);
        for (std::int64_t i = 0; i < frameCount; ++i) {
            // Sampling uses the frame of the file, whereas the stored times start at 0: with
            // startFrame 10, the first sample is taken at frame 10 and belongs to time 0.
            const std::int64_t time = qvnfbx::frameToTicks(static_cast<double>(record.startFrame + i), framesPerSecond);
            qvnfbx::Vector3 translation, scaling;
            qvnfbx::Quaternion rotation;
            // Translation and rotation come from the decomposed local matrix. The scaling it
            // yields is not used; the scale track is filled from evaluateLocalScaling instead.
            node->evaluateLocalTransform(time).decompose(translation, rotation, scaling);
            if (t)
                appendVector(*channel.translations, translation);
            // Stored as x, y, z, w, four floats for each frame.
            if (r)
                channel.rotations->values.insert(channel.rotations->values.end(),
                                                 {static_cast<float>(rotation.x), static_cast<float>(rotation.y),
                                                  static_cast<float>(rotation.z), static_cast<float>(rotation.w)});
            if (s)
                appendVector(*channel.scales, node->evaluateLocalScaling(time));
        }
        // A track with a value that is not finite (a damaged curve) would make a file that no
        // writer can write; the node keeps its static transform instead.
        if (!allFinite(channel.translations) || !allFinite(channel.rotations) || !allFinite(channel.scales)) {
            qvn::logWarning(1) << "Ignoring the animation of node '" << node->name << "' in animation stack '"
                               << record.name << "': it has values that are not finite." << std::endl;
            // One bad track drops the node's whole channel, including its finite tracks.
            continue;
        }
        record.channels.push_back(std::move(channel));
    }
}

} // namespace

bool isPropertyAnimated(const qvnfbx::Node& node, const std::string& property,
                        const std::vector<const qvnfbx::AnimLayer*>& layers)
{
    // The layer test keeps stacks separate: a curve node that belongs to a layer of another stack
    // does not count, and with an empty layer list the answer is false.
    return std::any_of(node.curveNodes.begin(), node.curveNodes.end(), [&](const qvnfbx::AnimCurveNode* curveNode) {
        return curveNode && curveNode->property == property && curveNode->isAnimated() &&
               std::find(layers.begin(), layers.end(), curveNode->layer) != layers.end();
    });
}

void readAnimationStacks(qvnfbx::Scene& scene, FbxImportContext& context)
{
    const double framesPerSecond = scene.globalSettings.framesPerSecond();
    for (int i = 0; i < scene.animStackCount(); ++i) {
        qvnfbx::AnimStack* stack = scene.animStack(i);
        if (!stack)
            continue;
        // The evaluation calls in sampleNodeChannels are given a time but no stack, so the stack
        // has to be made current before they run.
        scene.setCurrentAnimationStack(stack);
        FbxStackRecord record;
        record.name = stack->name;
        record.times = std::make_shared<BufferDataT<float>>(SCALAR, false);
        std::vector<const qvnfbx::AnimLayer*> layers;
        bool keyed = false;
        computeFrameRange(*stack, record, context, layers, framesPerSecond, keyed);
        // Both ends of the key range are sampled; a stack whose keys share one frame gets one
        // sample.
        std::int64_t frameCount = keyed ? record.endFrame - record.startFrame + 1 : 0;
        // The cut is made before the times are reserved and sampled, and it keeps the start of the
        // range: frames 0 to 249999 are read as 0 to 99999.
        if (frameCount > kMaxSampledFrames) {
            qvn::logWarning(1) << "Animation stack '" << stack->name << "' spans " << frameCount
                               << " frames; only the first " << kMaxSampledFrames << " are read." << std::endl;
            frameCount = kMaxSampledFrames;
        }
        record.times->values.reserve(static_cast<std::size_t>(frameCount));
        // Seconds from the first key frame, divided in double and narrowed last: at 25 frames per
        // second the times are 0, 0.04, 0.08 and so on.
        for (std::int64_t f = 0; f < frameCount; ++f)
            record.times->values.push_back(static_cast<float>(static_cast<double>(f) / framesPerSecond));
        if (frameCount > 0)
            sampleNodeChannels(scene, layers, record, framesPerSecond, frameCount);
        // A stack without keys is recorded too, with no times and no channels, so that its name
        // still reaches the asset.
        context.stacks.push_back(std::move(record));
    }
    // Built once all records are in place. The key s is the position in context.stacks, which
    // differs from the scene's stack number when a null stack was skipped.
    for (std::size_t s = 0; s < context.stacks.size(); ++s)
        for (std::size_t c = 0; c < context.stacks[s].channels.size(); ++c)
            context.nodeChannels[context.stacks[s].channels[c].node][s].insert(c);
}

void buildAnimations(const FbxImportContext& context, Asset& asset)
{
    for (const FbxStackRecord& stack : context.stacks) {
        // The name is added even if the stack has no samples, so animationNames can be longer than
        // animations, and an index into one need not fit the other.
        asset.animationNames.push_back(stack.name);
        if (stack.times->values.empty())
            continue;
        Animation animation;
        animation.name = stack.name;
        for (const FbxChannelRecord& channel : stack.channels) {
            if (channel.nodeId == -1)
                continue;
            const std::pair<const std::shared_ptr<BufferDataT<float>>&, const char*> tracks[] = {
                {channel.translations, "translation"}, {channel.rotations, "rotation"}, {channel.scales, "scale"}};
            for (const auto& [buffer, path] : tracks) {
                if (!buffer)
                    continue;
                // The sampler is appended first because the channel refers to it by position: the
                // first track gets sampler 0, the next sampler 1, whichever node they belong to.
                animation.samplers.push_back({"LINEAR", stack.times, buffer});
                Animation::Channel target;
                target.target.node = nodeIdKey(channel.nodeId);
                target.target.path = path;
                target.sampler = static_cast<std::int32_t>(animation.samplers.size() - 1);
                animation.channels.push_back(std::move(target));
            }
        }
        // An animation is added even when all its channels were skipped.
        asset.animations.push_back(std::move(animation));
    }
}

} // namespace qvnx
