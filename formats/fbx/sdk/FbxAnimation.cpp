#include "formats/fbx/sdk/FbxAnimation.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qvnfbx {

std::int64_t secondsToTicks(double seconds) { return std::llround(seconds * static_cast<double>(kTicksPerSecond)); }

double framesPerSecondOf(int timeMode, double customFrameRate)
{
    // The published order of the modes: 1 is 120 frames a second … 14 custom … 18 119.88.
    static constexpr double kRates[] = {30, 120, 100,  60,     50, 48, 30, 30,    29.97, 29.97,
                                        25, 24,  1000, 23.976, 0,  96, 72, 59.94, 119.88};
    if (timeMode == 14)
        return customFrameRate > 0 ? customFrameRate : 30;
    if (timeMode < 0 || timeMode >= static_cast<int>(std::size(kRates)))
        return 30;
    return kRates[timeMode];
}

std::int64_t frameToTicks(double frame, double framesPerSecond) { return secondsToTicks(frame / framesPerSecond); }

bool AnimCurve::keysInOrder() const
{
    if (times.size() != values.size())
        return false;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] <= times[i - 1])
            return false;
    return true;
}

namespace {

// A slope at key i from its neighbours (Catmull-Rom), flat at the ends and where the key is a
// local extremum, so the cubic segment does not overshoot its key values.
double keySlope(const AnimCurve& curve, std::size_t i)
{
    if (i == 0 || i + 1 >= curve.times.size())
        return 0;
    const double before = curve.values[i] - curve.values[i - 1];
    const double after = curve.values[i + 1] - curve.values[i];
    if (before * after <= 0)
        return 0;
    const double span = static_cast<double>(curve.times[i + 1] - curve.times[i - 1]);
    return span > 0 ? (curve.values[i + 1] - curve.values[i - 1]) / span : 0;
}

} // namespace

double AnimCurve::evaluate(std::int64_t time) const
{
    const std::size_t count = std::min(times.size(), values.size());
    if (count == 0)
        return defaultValue;
    if (time <= times[0])
        return values[0];
    if (time >= times[count - 1])
        return values[count - 1];
    const auto next = std::upper_bound(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(count), time);
    const std::size_t i = static_cast<std::size_t>(next - times.begin()) - 1;
    const Interpolation mode = i < interpolations.size() ? interpolations[i] : Interpolation::Cubic;
    const double v0 = values[i];
    const double v1 = values[i + 1];
    const double span = static_cast<double>(times[i + 1] - times[i]);
    const double t = span > 0 ? static_cast<double>(time - times[i]) / span : 0;
    switch (mode) {
    case Interpolation::Constant: return v0;
    case Interpolation::Linear: return v0 + (v1 - v0) * t;
    case Interpolation::Cubic: break;
    }
    // Hermite segment; with slopes limited as above it stays between v0 and v1 whenever the
    // neighbours are monotone, and with flat slopes it is a smooth step.
    double m0 = keySlope(*this, i) * span;
    double m1 = keySlope(*this, i + 1) * span;
    const double delta = v1 - v0;
    if (delta == 0) {
        m0 = m1 = 0;
    } else {
        // Fritsch-Carlson limit: slopes at most three times the secant keep it monotone.
        m0 = std::clamp(m0 / delta, 0.0, 3.0) * delta;
        m1 = std::clamp(m1 / delta, 0.0, 3.0) * delta;
    }
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * v0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * v1 + (t3 - t2) * m1;
}

bool AnimCurveNode::isAnimated() const
{
    return std::any_of(channels.begin(), channels.end(),
                       [](const AnimChannel& channel) { return channel.curve && channel.curve->keyCount() > 0; });
}

double AnimCurveNode::channelValue(int i, std::int64_t time) const
{
    if (i < 0 || i >= channelCount())
        return 0;
    const AnimChannel& channel = channels[static_cast<std::size_t>(i)];
    return channel.curve && channel.curve->keyCount() > 0 ? channel.curve->evaluate(time) : channel.defaultValue;
}

const AnimCurveNode* AnimLayer::curveNodeOf(const Node* target, const std::string& property) const
{
    for (const AnimCurveNode* node : curveNodes)
        if (node->target == target && node->property == property)
            return node;
    return nullptr;
}

} // namespace qvnfbx
