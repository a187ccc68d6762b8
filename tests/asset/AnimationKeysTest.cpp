/*
 * Checks how animation samplers find and interpolate keys, and how reduceLinearKeys drops keys
 * that interpolation can restore. animationOf builds a one-sampler animation, and keyTimes and
 * xValues read the remaining keys back through the sampler. A reduction works in passes: a key is
 * tested against its two neighbours only if the key before it was kept, and passes repeat until
 * one drops nothing. referenceReduce spells this out with plain sampling calls, and the real
 * reduction must agree with it, also for repeated and unordered times. Samplers that lose no key
 * must keep the very same buffer objects.
 */
#include "AssetOpsFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace assetops_test;
using qvnx::Animation;

namespace {

// An animation with one sampler driving the path, keys at the times with x values (the
// other components 0), or with full values when given.
Animation animationOf(const std::string& path, std::vector<float> times, std::vector<float> values,
                      const std::string& interpolation = "LINEAR")
{
    // The path alone decides the element type: four components for a rotation, one for weights,
    // three for other paths.
    const int type = path == "rotation" ? qvnx::VEC4 : path == "weights" ? qvnx::SCALAR : qvnx::VEC3;
    const std::size_t components = std::size_t(qvnx::getNumComponents(type));
    // One value per key is taken as x and padded with zeros, so {0, 10, 20} becomes {0, 0, 0, 10,
    // 0, 0, 20, 0, 0} for a translation. A list of another length passes through unchanged, which
    // lets a test supply too few values on purpose.
    if (values.size() == times.size() && components > 1) {
        std::vector<float> full;
        for (float x : values) {
            full.push_back(x);
            full.insert(full.end(), components - 1, 0.0f);
        }
        values = full;
    }
    Animation animation;
    Animation::Sampler sampler;
    sampler.interpolation = interpolation;
    // The times are moved out here, so the length comparison above has to come first.
    sampler.input = floatBuffer(qvnx::SCALAR, std::move(times));
    sampler.output = floatBuffer(type, std::move(values));
    animation.samplers.push_back(sampler);
    Animation::Channel channel;
    channel.sampler = 0;
    channel.target.path = path;
    animation.channels.push_back(channel);
    return animation;
}

// Reads through keyTime rather than from the raw buffer. The sampler must have an input.
std::vector<double> keyTimes(const Animation::Sampler& sampler)
{
    std::vector<double> times;
    for (std::size_t i = 0; i < sampler.input->elementCount(); ++i)
        times.push_back(sampler.keyTime(i));
    return times;
}

std::vector<double> xValues(const Animation::Sampler& sampler)
{
    std::vector<double> values;
    for (std::size_t i = 0; i < sampler.output->elementCount(); ++i) {
        // Sixteen slots hold one element of the widest type, a 4 x 4 matrix, so keyValue has room
        // for whatever the output contains.
        double value[16] = {};
        sampler.keyValue(i, value);
        values.push_back(value[0]);
    }
    return values;
}

} // namespace

TEST(AnimationSampling, KeyIntervalsAndInterpolation)
{
    const Animation animation = animationOf("translation", {0, 1, 2}, {0, 10, 20});
    const Animation::Sampler& sampler = animation.samplers[0];
    struct Case {
        double time;
        std::size_t first, second;
        double factor;
    };
    // Between keys the factor is the share of the interval passed. On a key, before the first or
    // after the last, both indices name the same key and the factor is 0, so time 5 gives 2, 2, 0.
    for (const Case& c :
         {Case{0.5, 0, 1, 0.5}, Case{1, 1, 1, 0}, Case{5, 2, 2, 0}, Case{-1, 0, 0, 0}, Case{0, 0, 0, 0}}) {
        const qvnx::KeyInterval interval = qvnx::findKeyInterval(sampler.input.get(), c.time);
        EXPECT_EQ(interval.first, c.first) << c.time;
        EXPECT_EQ(interval.second, c.second) << c.time;
        EXPECT_DOUBLE_EQ(interval.factor, c.factor) << c.time;
    }
    // Without an input buffer both indices are 0, though no key 0 exists.
    const qvnx::KeyInterval none = qvnx::findKeyInterval(nullptr, 1.0);
    EXPECT_EQ(none.first, 0u);
    EXPECT_EQ(none.second, 0u);

    // Halfway from 0 to 10 gives 5. Time 3 lies past the last key, so its value 20 is held.
    EXPECT_EQ(sampler.sampleVector(0.5)[0], 5.0);
    EXPECT_EQ(sampler.sampleVector(3)[0], 20.0);
    EXPECT_EQ(sampler.keyTime(2), 2.0);
    // An index past the three keys yields 0 instead of reading beyond the buffer.
    EXPECT_EQ(sampler.keyTime(7), 0.0);
    // A sampler with neither input nor output samples to zeros.
    Animation::Sampler empty;
    EXPECT_EQ(empty.sampleVector(1.0), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(empty.keyTime(0), 0.0);
}

TEST(AnimationSampling, RotationsInterpolateSphericallyAlongTheShorterArc)
{
    const double h = std::sqrt(0.5);
    // Identity to 90 degrees about z, then two equal keys.
    const Animation animation = animationOf("rotation", {0, 1, 2, 3},
                                            {0, 0, 0, 1, 0, 0, float(h), float(h), 0, 0, 0.6f, 0.8f, 0, 0, 0.6f, 0.8f});
    const Animation::Sampler& sampler = animation.samplers[0];
    const std::array<double, 4> half = sampler.sampleRotation(0.5);
    // A quaternion holds the sine and cosine of half its angle. Half of 90 degrees is 45, and half
    // of that is pi / 8.
    const double s = std::sin(M_PI / 8), c = std::cos(M_PI / 8);
    EXPECT_NEAR(half[2], s, 1e-6);
    EXPECT_NEAR(half[3], c, 1e-6);
    // Time 2.5 lies between two equal keys, where the arc has no length. The result must be
    // exactly the key, with no rounding added by the interpolation.
    const std::array<double, 4> same = sampler.sampleRotation(2.5);
    EXPECT_EQ(same, (std::array<double, 4>{0, 0, double(0.6f), double(0.8f)}));

    // The negated end key gives the same rotation path.
    const Animation negated = animationOf("rotation", {0, 1}, {0, 0, 0, 1, 0, 0, float(-h), float(-h)});
    const std::array<double, 4> halfNegated = negated.samplers[0].sampleRotation(0.5);
    EXPECT_NEAR(halfNegated[2], s, 1e-6);
    EXPECT_NEAR(halfNegated[3], c, 1e-6);
}

TEST(AnimationSampling, TimeRangeOverTheChannelsSamplers)
{
    Animation animation = animationOf("translation", {0.5, 1, 4}, {0, 10, 20});
    // Names sampler 3 where just one exists; the range must skip this channel rather than index
    // past the list.
    Animation::Channel dangling;
    dangling.sampler = 3;
    animation.channels.push_back(dangling);
    // The range is widened from what the caller passes in, so it starts inverted: any key time
    // replaces both ends.
    double min = 1.7976931348623157e308, max = -1.7976931348623157e308;
    animation.getTimeRange(min, max);
    EXPECT_EQ(min, 0.5);
    EXPECT_EQ(max, 4.0);

    Animation empty;
    EXPECT_TRUE(empty.empty());
    min = 1.7976931348623157e308;
    max = -1.7976931348623157e308;
    empty.getTimeRange(min, max);
    // With no keys the caller's inverted range comes back untouched, which is how an animation
    // without times can be recognised.
    EXPECT_EQ(min, 1.7976931348623157e308);
    EXPECT_EQ(max, -1.7976931348623157e308);
}

TEST(AnimationReduction, LinearKeysGoInRepeatedPasses)
{
    // The middle value 10 is exactly halfway between 0 and 20, so interpolation restores it and
    // the key can go.
    Animation three = animationOf("translation", {0, 1, 2}, {0, 10, 20});
    three.reduceLinearKeys();
    const Animation::Sampler& reduced = three.samplers[0];
    EXPECT_EQ(keyTimes(reduced), (std::vector<double>{0, 2}));
    EXPECT_EQ(xValues(reduced), (std::vector<double>{0, 20}));
    EXPECT_EQ(reduced.input->componentType(), 5126);
    EXPECT_EQ(reduced.input->accessorType(), qvnx::SCALAR);
    EXPECT_EQ(reduced.output->componentType(), 5126);
    EXPECT_EQ(reduced.output->accessorType(), qvnx::VEC3);
    EXPECT_FALSE(reduced.output->isNormalized());

    // Key 2 survives the first pass because key 1 went; the second pass takes it.
    Animation four = animationOf("translation", {0, 1, 2, 3}, {0, 10, 20, 30});
    // One tolerance step still repeats its passes until nothing more goes. The first leaves keys
    // 0, 2 and 3, the second 0 and 3.
    four.reduceLinearKeys(qvnx::AnimationSimplificationTolerances{}, qvnx::AnimationSimplificationTolerances{}, 1);
    EXPECT_EQ(keyTimes(four.samplers[0]), (std::vector<double>{0, 3}));

    // A key within the time tolerance of the next goes whatever its value.
    Animation close = animationOf("scale", {0, 0.5f, 0.5000001f, 1}, {0, 99, 7, 3});
    close.reduceLinearKeys();
    const std::vector<double> times = keyTimes(close.samplers[0]);
    // The key at 0.5 goes because the next is so close. The later key then stays: the line from 0
    // to 3 would be near 1.5 there, far from its value 7.
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[1], double(0.5000001f));
    EXPECT_EQ(xValues(close.samplers[0])[1], 7.0);

    // A non-linear key stays.
    Animation bend = animationOf("translation", {0, 1, 2}, {0, 11, 20});
    // Holding the buffer lets the test compare identity: a sampler that loses nothing must not get
    // even an equal copy.
    const auto input = bend.samplers[0].input;
    bend.reduceLinearKeys();
    EXPECT_EQ(bend.samplers[0].input, input);
}

TEST(AnimationReduction, SamplersThatDoNotQualifyKeepTheirBuffers)
{
    // None of these may change: stepped interpolation, a lowercase name that does not match
    // LINEAR, a weights path, too few keys to have an inner one, and a short output.
    std::vector<Animation> animations;
    animations.push_back(animationOf("translation", {0, 1, 2}, {0, 10, 20}, "STEP"));
    animations.push_back(animationOf("translation", {0, 1, 2}, {0, 10, 20}, "linear"));
    animations.push_back(animationOf("weights", {0, 1, 2}, {0, 0.5f, 1}));
    animations.push_back(animationOf("translation", {0, 2}, {0, 20}));
    // Fewer values than key times: left alone instead of read past the values.
    animations.push_back(animationOf("translation", {0, 1, 2, 3}, {0, 0, 0, 1, 0, 0, 2, 0, 0}));
    for (Animation& animation : animations) {
        // Kept as owners, so the old buffers stay alive and a new one could not appear at the same
        // address and pass for them.
        const auto input = animation.samplers[0].input;
        const auto output = animation.samplers[0].output;
        animation.reduceLinearKeys();
        EXPECT_EQ(animation.samplers[0].input, input);
        EXPECT_EQ(animation.samplers[0].output, output);
    }

    // A weights channel in front of a translation channel of the same sampler: the
    // translation decides.
    Animation both = animationOf("weights", {0, 1, 2}, {0, 10, 20, 0, 0, 0, 0, 0, 0});
    // The weights channel made a scalar output; the translation added below needs three components
    // per key. Its x values 0, 10, 20 lose the middle key.
    both.samplers[0].output = floatBuffer(qvnx::VEC3, {0, 0, 0, 10, 0, 0, 20, 0, 0});
    Animation::Channel translation = both.channels[0];
    translation.target.path = "translation";
    both.channels.push_back(translation);
    both.reduceLinearKeys();
    EXPECT_EQ(keyTimes(both.samplers[0]).size(), 2u);
}

TEST(AnimationReduction, RotationKeysUseTheRelativeSlerpTest)
{
    const double h = std::sqrt(0.5);
    // The middle key turns 45 degrees about z, halfway between the identity and 90 degrees, so it
    // lies on the interpolated path.
    const double s = std::sin(M_PI / 8), c = std::cos(M_PI / 8);
    // The middle key on the slerp path goes.
    Animation onPath =
        animationOf("rotation", {0, 1, 2}, {0, 0, 0, 1, 0, 0, float(s), float(c), 0, 0, float(h), float(h)});
    onPath.reduceLinearKeys();
    EXPECT_EQ(keyTimes(onPath.samplers[0]).size(), 2u);
    EXPECT_EQ(onPath.samplers[0].output->accessorType(), qvnx::VEC4);

    // Its negation is the same rotation but a different quaternion: it stays.
    Animation negated =
        animationOf("rotation", {0, 1, 2}, {0, 0, 0, 1, 0, 0, float(-s), float(-c), 0, 0, float(h), float(h)});
    // Components are compared directly: a unit quaternion and its negation are a distance of 2
    // apart, although they turn alike.
    negated.reduceLinearKeys();
    EXPECT_EQ(keyTimes(negated.samplers[0]).size(), 3u);
}

TEST(AnimationReduction, SharedBuffersAreReplacedNotChanged)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    qvnx::Asset copy;
    // The copy may hold the same key buffers as the original. Reducing one must give it new
    // buffers, so that the other still sees three keys.
    copy.copyFrom(asset);
    asset.animations[0].reduceLinearKeys();
    EXPECT_EQ(keyTimes(asset.animations[0].samplers[0]).size(), 2u);
    EXPECT_EQ(keyTimes(copy.animations[0].samplers[0]), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(xValues(copy.animations[0].samplers[0]), (std::vector<double>{0, 1, 2}));
}

TEST(AnimationReduction, SteppedToleranceRunsNeverUseTheEndTolerances)
{
    qvnx::AnimationSimplificationTolerances start, end;
    end.translation = 1.0;
    // A bend of 0.5 passes only tolerances above 0.5.
    Animation once = animationOf("translation", {0, 1, 2}, {0, 10.5f, 20});
    // With one step, or none as below, the start tolerances alone apply, and the bend survives.
    once.reduceLinearKeys(start, end, 1);
    EXPECT_EQ(keyTimes(once.samplers[0]).size(), 3u);

    Animation twice = animationOf("translation", {0, 1, 2}, {0, 10.5f, 20});
    twice.reduceLinearKeys(start, end, 0);
    EXPECT_EQ(keyTimes(twice.samplers[0]).size(), 3u);
    // Four steps stop a quarter short of the end tolerance 1.0. The last one, 0.75, exceeds the
    // bend of 0.5, so the key goes.
    twice.reduceLinearKeys(start, end, 4); // tolerances up to 0.75
    EXPECT_EQ(keyTimes(twice.samplers[0]).size(), 2u);
}

namespace {

// The reduction written out plainly, sampling through the sampler's own operations at
// every test: the reference the linear-time passes must agree with.
void referenceReduce(Animation::Sampler& sampler, bool rotation, const qvnx::AnimationSimplificationTolerances& tol)
{
    // Reduces the sampler in place by swapping its two buffer pointers; the old buffers are never
    // written. The sampler must have both buffers, with a value for each key.
    const int components = rotation ? 4 : 3;
    for (int pass = 0; pass < 100000; ++pass) {
        const std::size_t n = sampler.input->elementCount();
        // With fewer than three keys there is no inner key to drop, since both ends always stay.
        if (n < 3)
            return;
        std::vector<bool> kept(n, false);
        kept[0] = kept[n - 1] = true;
        std::size_t keepers = 2;
        for (std::size_t k = 1; k + 1 < n; ++k) {
            // The key before was dropped in this pass, so this one stays untested. Two neighbours
            // thus never go together, and each test compares with keys that survive the pass.
            if (!kept[k - 1]) {
                kept[k] = true;
                continue;
            }
            const double tp = sampler.keyTime(k - 1), tk = sampler.keyTime(k), tn = sampler.keyTime(k + 1);
            // A key this close to the next is dropped without looking at its value.
            if (std::abs(tk - tn) < tol.time)
                continue;
            // For times 0, 1 and 4 the factor is 0.25. Unordered times such as 4, 5, 4 divide by
            // zero; the comparisons below then see a value that is not a number and keep the key.
            const double f = (tk - tp) / (tn - tp);
            double v[16] = {};
            sampler.keyValue(k, v);
            bool same = true;
            if (rotation) {
                const auto a = sampler.sampleRotation(tp), b = sampler.sampleRotation(tn);
                // The slerp at f, weights as the sampler forms them.
                const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
                double wa = 1 - f, wb = f;
                // For nearly equal quaternions the sine of the angle approaches zero, so the
                // linear weights are used instead of dividing by it.
                if (std::abs(d) < 1 - 2.220446049250313e-16) {
                    const double th = std::acos(std::abs(d));
                    wa = std::sin((1 - f) * th) / std::sin(th);
                    wb = std::sin(f * th) / std::sin(th);
                }
                // A negative dot product means the second key lies on the far side; flipping its
                // weight takes the shorter arc.
                if (d < 0)
                    wb = -wb;
                double diff = 0, nv = 0, ns = 0;
                for (int c = 0; c < 4; ++c) {
                    const double s = wa * a[c] + wb * b[c];
                    diff += (s - v[c]) * (s - v[c]);
                    nv += v[c] * v[c];
                    ns += s * s;
                }
                // The tolerance is relative to the smaller of the two squared lengths, and both
                // sides are squares, so no root is needed.
                same = diff <= tol.rotation * tol.rotation * std::min(nv, ns);
            } else {
                const auto a = sampler.sampleVector(tp), b = sampler.sampleVector(tn);
                // Written as a negated less-than so that a result that is not a number counts as
                // different.
                for (int c = 0; c < 3; ++c)
                    if (!(std::abs(v[c] - (a[c] + (b[c] - a[c]) * f)) < tol.translation))
                        same = false;
            }
            kept[k] = !same;
            keepers += same ? 0 : 1;
        }
        // keepers leaves out the keys that stayed untested, but those occur only after a drop. It
        // therefore equals n exactly when this pass dropped nothing, and the reduction is
        // finished.
        if (keepers == n)
            return;
        // Both lists are filled before either buffer is replaced, because keyTime and keyValue
        // still read the old ones.
        std::vector<float> times, values;
        for (std::size_t k = 0; k < n; ++k) {
            if (!kept[k])
                continue;
            times.push_back(float(sampler.keyTime(k)));
            double v[16] = {};
            sampler.keyValue(k, v);
            for (int c = 0; c < components; ++c)
                values.push_back(float(v[c]));
        }
        sampler.input = floatBuffer(qvnx::SCALAR, times);
        sampler.output = floatBuffer(rotation ? qvnx::VEC4 : qvnx::VEC3, values);
    }
}

} // namespace

TEST(AnimationReduction, AgreesWithThePlainReductionOnRepeatedAndUnorderedTimes)
{
    struct Case {
        std::string path;
        std::vector<float> times;
    };
    // Each path runs once with repeated times and once with times that step backwards, such as 2,
    // 1.5, 3.
    std::vector<Case> cases = {
        {"translation", {0, 1, 1, 2, 3, 3, 3, 4, 5, 6, 7, 8}},
        {"translation", {0, 1, 2, 1.5f, 3, 2, 4, 5, 4, 6, 7, 8}},
        {"rotation", {0, 1, 1, 2, 3, 3, 3, 4, 5, 6, 7, 8}},
        {"rotation", {0, 1, 2, 1.5f, 3, 2, 4, 5, 4, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        const bool rotation = c.path == "rotation";
        std::vector<float> values;
        for (std::size_t k = 0; k < c.times.size(); ++k) {
            // Mostly linear runs with a few bends, so that several passes run.
            const float x = (k % 5 == 3) ? 0.3f * float(k) : 0.1f * float(k);
            if (rotation) {
                // Half of x, as the quaternion stores the sine and cosine of half the turn about
                // z.
                const float a = 0.5f * x;
                values.insert(values.end(), {0, 0, std::sin(a), std::cos(a)});
            } else {
                values.insert(values.end(), {x, 2 * x, 0});
            }
        }
        Animation animation = animationOf(c.path, c.times, values);
        // The copied sampler may share its buffers with the animation. The reference replaces
        // pointers only, so the animation still starts from the full keys.
        Animation::Sampler expected = animation.samplers[0];
        referenceReduce(expected, rotation, qvnx::AnimationSimplificationTolerances{});
        animation.reduceLinearKeys();
        const Animation::Sampler& actual = animation.samplers[0];
        EXPECT_EQ(keyTimes(actual), keyTimes(expected)) << c.path;
        EXPECT_EQ(xValues(actual), xValues(expected)) << c.path;
        // Makes sure keys really went; otherwise two reductions that do nothing would agree as
        // well.
        EXPECT_LT(keyTimes(actual).size(), c.times.size()) << c.path;
    }

    // Repeated times: sampling at a key's time gives the first key of that time, which need
    // not be the neighbour itself.
    Animation repeated = animationOf("translation", {0, 0, 1, 2, 2, 4, 4}, {3, 1, 2, 2, 3, 3, 0});
    repeated.reduceLinearKeys();
    // The first pass drops the first key at 2 and the first at 4, each having a twin right behind
    // it. In the second pass the key at 1 is tested against 3, the first value at time 0, and 3 at
    // time 2: it has 2 where 3 is expected, so it stays. Its direct neighbour's value 1 would have
    // given (1 + 3) / 2 = 2 and dropped it.
    EXPECT_EQ(keyTimes(repeated.samplers[0]), (std::vector<double>{0, 0, 1, 2, 4}));
    EXPECT_EQ(xValues(repeated.samplers[0]), (std::vector<double>{3, 1, 2, 3, 0}));
}
