#include "asset/Animation.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace qvnx {

namespace {

// Enough room for any element of the buffer family (MAT4 has 16 components).
using Element = std::array<double, 16>;

// Element i of the buffer, zero-padded; zeros for a missing buffer or an index past it.
Element readElement(const BufferData* buffer, std::size_t i)
{
    Element out{};
    if (buffer != nullptr && i < buffer->elementCount() && buffer->componentCount() <= int(out.size()))
        buffer->getElement(i, out.data());
    return out;
}

double timeOf(const BufferData* input, std::size_t i) { return readElement(input, i)[0]; }

using Quaternion = std::array<double, 4>; // x, y, z, w

// The spherical interpolation from a to b at f along the shorter arc, not renormalised
// (the weights of Eigen's quaternion slerp).
Quaternion slerp(const Quaternion& a, const Quaternion& b, double f)
{
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const double absD = std::abs(d);
    double wa = 1.0 - f, wb = f;
    if (absD < 1.0 - 2.220446049250313e-16) {
        const double theta = std::acos(absD);
        const double sinTheta = std::sin(theta);
        wa = std::sin((1.0 - f) * theta) / sinTheta;
        wb = std::sin(f * theta) / sinTheta;
    }
    if (d < 0.0)
        wb = -wb;
    return {wa * a[0] + wb * b[0], wa * a[1] + wb * b[1], wa * a[2] + wb * b[2], wa * a[3] + wb * b[3]};
}

enum class ValueKind { Translation, Rotation, Scale };

// The value kind of the first translation, rotation or scale channel driven by the sampler;
// false when there is none.
bool findValueKind(const Animation& animation, std::size_t sampler, ValueKind& kind)
{
    for (const Animation::Channel& channel : animation.channels) {
        if (channel.sampler < 0 || static_cast<std::size_t>(channel.sampler) != sampler)
            continue;
        const std::string& path = channel.target.path;
        if (path == "translation") {
            kind = ValueKind::Translation;
            return true;
        }
        if (path == "rotation") {
            kind = ValueKind::Rotation;
            return true;
        }
        if (path == "scale") {
            kind = ValueKind::Scale;
            return true;
        }
    }
    return false;
}

constexpr int kMaxPasses = 100000;

// The key search over n key times read through timeAt: the first key whose time is not
// below time decides.
template <class TimeAt>
KeyInterval intervalOf(std::size_t n, double time, TimeAt timeAt)
{
    if (n == 0)
        return {};
    std::size_t low = 0, high = n;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (timeAt(mid) < time)
            low = mid + 1;
        else
            high = mid;
    }
    const std::size_t j = low;
    if (j == n)
        return {n - 1, n - 1, 0.0};
    const double tj = timeAt(j);
    if (j == 0 || tj == time)
        return {j, j, 0.0};
    const double tp = timeAt(j - 1);
    return {j - 1, j, std::clamp((time - tp) / (tj - tp), 0.0, 1.0)};
}

// The value in an interval from the values a and b of its two keys (x, y, z).
std::array<double, 3> interpolateVector(const double* a, const double* b, const KeyInterval& interval)
{
    if (interval.first == interval.second)
        return {a[0], a[1], a[2]};
    const double f = interval.factor;
    return {(1.0 - f) * a[0] + f * b[0], (1.0 - f) * a[1] + f * b[1], (1.0 - f) * a[2] + f * b[2]};
}

// The same for rotations (x, y, z, w).
Quaternion interpolateRotation(const double* a, const double* b, const KeyInterval& interval)
{
    const Quaternion qa{a[0], a[1], a[2], a[3]};
    if (interval.first == interval.second)
        return qa;
    return slerp(qa, Quaternion{b[0], b[1], b[2], b[3]}, interval.factor);
}

// A pass's keys decoded once into plain arrays (components values per key, zero-padded as
// the sampler reads them), so that the pass's lookups cost no buffer reads.
//
// The pass samples only at key times. Sampling at the time of key k gives the value of the
// first key with a time not below it; for non-decreasing times that is the first key of
// the run of equal times that holds k, which runStart records, so a pass stays linear.
// Times out of order fall back to the sampler's own search.
struct DecodedKeys {
    std::vector<double> times;
    std::vector<double> values;
    std::vector<std::size_t> runStart;
    std::size_t stride = 3;
    bool ordered = true;

    // n is at most the element count of input and output.
    void load(const Animation::Sampler& sampler, std::size_t n, std::size_t components)
    {
        stride = components;
        times.resize(n);
        values.resize(n * components);
        runStart.resize(n);
        ordered = true;
        const std::size_t outputComponents = std::size_t(std::max(0, sampler.output->componentCount()));
        const bool fits = sampler.input->componentCount() <= 16 && outputComponents <= 16;
        Element element{};
        for (std::size_t k = 0; k < n; ++k) {
            double* v = values.data() + k * components;
            if (fits) {
                sampler.input->getElement(k, element.data());
                times[k] = element[0];
                sampler.output->getElement(k, element.data());
                for (std::size_t c = 0; c < components; ++c)
                    v[c] = c < outputComponents ? element[c] : 0.0;
            } else {
                times[k] = 0.0;
                std::fill_n(v, components, 0.0);
            }
            if (k > 0 && !(times[k - 1] <= times[k]))
                ordered = false;
            runStart[k] = (k > 0 && times[k - 1] == times[k]) ? runStart[k - 1] : k;
        }
    }
    const double* value(std::size_t k) const { return values.data() + k * stride; }
    // The sampled value (x, y, z and, for rotations, w) at key k's time.
    Quaternion sampleAtKey(std::size_t k) const
    {
        if (ordered) {
            const double* v = value(runStart[k]);
            return {v[0], v[1], v[2], stride == 4 ? v[3] : 0.0};
        }
        const KeyInterval in = intervalOf(times.size(), times[k], [this](std::size_t i) { return times[i]; });
        if (stride == 4)
            return interpolateRotation(value(in.first), value(in.second), in);
        const std::array<double, 3> v = interpolateVector(value(in.first), value(in.second), in);
        return {v[0], v[1], v[2], 0.0};
    }
};

// Runs the reduction passes on one sampler. kept is the caller's bit set, reused.
void reduceSampler(Animation::Sampler& sampler, ValueKind kind, const AnimationSimplificationTolerances& tolerances,
                   std::vector<bool>& kept)
{
    const std::size_t components = kind == ValueKind::Rotation ? 4 : 3;
    const double valueTolerance = kind == ValueKind::Scale ? tolerances.scale : tolerances.translation;
    DecodedKeys keys;
    std::vector<float> times;
    std::vector<float> values;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const std::size_t n = sampler.input->elementCount();
        // Key counts come from files: a sampler with fewer values than times is left alone
        // rather than read past its output.
        if (n < 3 || sampler.output->elementCount() < n)
            return;
        keys.load(sampler, n, components);
        kept.resize(n);
        kept[0] = true;
        kept[n - 1] = true;
        std::size_t keepers = 2;
        for (std::size_t k = 1; k + 1 < n; ++k) {
            if (!kept[k - 1]) {
                // Never two neighbouring keys in one pass.
                kept[k] = true;
                continue;
            }
            const double tp = keys.times[k - 1];
            const double tk = keys.times[k];
            const double tn = keys.times[k + 1];
            if (std::abs(tk - tn) < tolerances.time) {
                kept[k] = false;
                continue;
            }
            const double f = (tk - tp) / (tn - tp);
            const double* v = keys.value(k);
            bool same = true;
            if (kind == ValueKind::Rotation) {
                const Quaternion s = slerp(keys.sampleAtKey(k - 1), keys.sampleAtKey(k + 1), f);
                double diff = 0.0, normV = 0.0, normS = 0.0;
                for (int c = 0; c < 4; ++c) {
                    diff += (s[c] - v[c]) * (s[c] - v[c]);
                    normV += v[c] * v[c];
                    normS += s[c] * s[c];
                }
                same = diff <= tolerances.rotation * tolerances.rotation * std::min(normV, normS);
            } else {
                const Quaternion a = keys.sampleAtKey(k - 1);
                const Quaternion b = keys.sampleAtKey(k + 1);
                for (int c = 0; c < 3; ++c) {
                    const double expected = a[c] + (b[c] - a[c]) * f;
                    if (!(std::abs(v[c] - expected) < valueTolerance))
                        same = false;
                }
            }
            kept[k] = !same;
            if (!same)
                ++keepers;
        }
        if (keepers == n)
            return;

        times.clear();
        values.clear();
        for (std::size_t k = 0; k < n; ++k) {
            if (!kept[k])
                continue;
            times.push_back(static_cast<float>(keys.times[k]));
            for (std::size_t c = 0; c < components; ++c)
                values.push_back(static_cast<float>(keys.value(k)[c]));
        }
        const std::size_t count = times.size();
        std::shared_ptr<BufferData> input =
            makeBufferData(SCALAR, 5126, false, count, std::as_bytes(std::span<const float>(times)));
        std::shared_ptr<BufferData> output = makeBufferData(kind == ValueKind::Rotation ? VEC4 : VEC3, 5126, false,
                                                            count, std::as_bytes(std::span<const float>(values)));
        if (!input || !output)
            return;
        // New buffers in place of the old: copies of the asset that share the old ones keep
        // their keys.
        sampler.input = std::move(input);
        sampler.output = std::move(output);
    }
}

} // namespace

KeyInterval findKeyInterval(const BufferData* input, double time)
{
    const std::size_t n = input != nullptr ? input->elementCount() : 0;
    return intervalOf(n, time, [input](std::size_t i) { return timeOf(input, i); });
}

double Animation::Sampler::keyTime(std::size_t i) const { return timeOf(input.get(), i); }

void Animation::Sampler::keyValue(std::size_t i, double* out) const
{
    if (!output || i >= output->elementCount())
        return;
    const Element value = readElement(output.get(), i);
    std::copy_n(value.begin(), std::min<int>(output->componentCount(), int(value.size())), out);
}

std::array<double, 3> Animation::Sampler::sampleVector(double time) const
{
    const KeyInterval interval = findKeyInterval(input.get(), time);
    const Element a = readElement(output.get(), interval.first);
    const Element b = readElement(output.get(), interval.second);
    return interpolateVector(a.data(), b.data(), interval);
}

std::array<double, 4> Animation::Sampler::sampleRotation(double time) const
{
    const KeyInterval interval = findKeyInterval(input.get(), time);
    const Element a = readElement(output.get(), interval.first);
    const Element b = readElement(output.get(), interval.second);
    return interpolateRotation(a.data(), b.data(), interval);
}

void Animation::getTimeRange(double& min, double& max) const
{
    for (const Channel& channel : channels) {
        if (channel.sampler < 0 || static_cast<std::size_t>(channel.sampler) >= samplers.size())
            continue;
        const Sampler& sampler = samplers[static_cast<std::size_t>(channel.sampler)];
        if (!sampler.input)
            continue;
        const std::size_t n = sampler.input->elementCount();
        for (std::size_t i = 0; i < n; ++i) {
            const double t = sampler.keyTime(i);
            min = std::min(min, t);
            max = std::max(max, t);
        }
    }
}

void Animation::reduceLinearKeys(const AnimationSimplificationTolerances& tolerances)
{
    std::vector<bool> kept;
    for (std::size_t s = 0; s < samplers.size(); ++s) {
        Sampler& sampler = samplers[s];
        if (!sampler.input || !sampler.output || sampler.interpolation != "LINEAR")
            continue;
        ValueKind kind = ValueKind::Translation;
        if (!findValueKind(*this, s, kind))
            continue;
        reduceSampler(sampler, kind, tolerances, kept);
    }
}

void Animation::reduceLinearKeys() { reduceLinearKeys(AnimationSimplificationTolerances{}); }

void Animation::reduceLinearKeys(const AnimationSimplificationTolerances& start,
                                 const AnimationSimplificationTolerances& end, int steps)
{
    for (int i = 0; i < steps; ++i) {
        auto at = [&](double a, double b) { return a + (b - a) * double(i) / double(steps); };
        AnimationSimplificationTolerances step;
        step.time = at(start.time, end.time);
        step.translation = at(start.translation, end.translation);
        step.rotation = at(start.rotation, end.rotation);
        step.scale = at(start.scale, end.scale);
        reduceLinearKeys(step);
    }
}

} // namespace qvnx
