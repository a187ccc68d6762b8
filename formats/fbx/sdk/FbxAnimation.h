#pragma once

// Animation of a scene: stacks hold layers, layers hold curve nodes, a curve node drives one
// property of one object through its channels ("d|X", "d|Y", "d|Z"), each with an optional
// curve. Times are in ticks, 46186158000 a second.
//
// Two rules the file format leaves open:
// - Time mode: frames convert to time with the file's GlobalSettings "TimeMode" (with
//   "CustomFrameRate" for the custom mode); 30 frames a second when absent or unknown.
// - Layer blending: a property animated in several layers of one stack takes the value of
//   the last layer that animates it; layer weights and blend modes are not read.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qvnfbx {

class Node;
struct AnimLayer;

inline constexpr std::int64_t kTicksPerSecond = 46186158000;

// The time that stands for "no animation": evaluation there gives the static values.
inline constexpr std::int64_t infiniteTime() { return std::numeric_limits<std::int64_t>::max(); }

inline double ticksToSeconds(std::int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }
std::int64_t secondsToTicks(double seconds);

// Frames per second of a GlobalSettings TimeMode; customFrameRate serves mode 14. 30 for an
// absent or unknown mode or a custom rate that is not positive.
double framesPerSecondOf(int timeMode, double customFrameRate);

// The time of a frame at a frame rate.
std::int64_t frameToTicks(double frame, double framesPerSecond);

enum class Interpolation { Constant, Linear, Cubic };

// "KeyAttrFlags" bits of the interpolation.
inline constexpr std::int32_t kKeyFlagConstant = 0x00000002;
inline constexpr std::int32_t kKeyFlagLinear = 0x00000004;
inline constexpr std::int32_t kKeyFlagCubic = 0x00000008;

struct AnimCurve {
    std::int64_t id = 0;
    std::string name;
    double defaultValue = 0;
    std::vector<std::int64_t> times;
    std::vector<float> values;
    // One interpolation per key, for the segment that starts at it.
    std::vector<Interpolation> interpolations;

    int keyCount() const { return static_cast<int>(times.size()); }
    // The value at a time: the first key's value before it, the last one's after it; the
    // default value without keys. Cubic segments use tangents from the neighbouring keys
    // (flat at the ends and at local extrema), so they stay within their key values.
    double evaluate(std::int64_t time) const;
    // Keys in strictly increasing time and times and values of equal count.
    bool keysInOrder() const;
};

struct AnimChannel {
    std::string name; // "d|X", "d|Y", "d|Z", or another "d|…" name
    double defaultValue = 0;
    AnimCurve* curve = nullptr;
};

struct AnimCurveNode {
    std::int64_t id = 0;
    std::string name; // "T", "R", "S" …
    Node* target = nullptr;
    std::string property;       // "Lcl Translation" …
    AnimLayer* layer = nullptr; // the layer it is connected to
    std::vector<AnimChannel> channels;

    int channelCount() const { return static_cast<int>(channels.size()); }
    // True when a channel has a curve with keys.
    bool isAnimated() const;
    // The value of channel i at a time: its curve's value, or its default without a curve.
    double channelValue(int i, std::int64_t time) const;
};

struct AnimLayer {
    std::int64_t id = 0;
    std::string name;
    std::vector<AnimCurveNode*> curveNodes;

    // The curve node of an object's property on this layer, or null; never creates one.
    const AnimCurveNode* curveNodeOf(const Node* target, const std::string& property) const;
};

struct AnimStack {
    std::int64_t id = 0;
    std::string name;
    std::vector<AnimLayer*> layers;
};

} // namespace qvnfbx
