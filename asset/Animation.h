#pragma once

#include "asset/BufferData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnx {

// --- Key sampling and reduction (asset/AnimationKeys.cpp) ---------------------------------
// Tolerances of the linear key reduction.
struct AnimationSimplificationTolerances {
    // A key closer in time than this to the following key is dropped without a value test.
    double time = 1e-6;
    // Per-component absolute tolerance of translation values.
    double translation = 1e-6;
    // Relative tolerance of rotation values.
    double rotation = 1e-5;
    // Per-component absolute tolerance of scale values.
    double scale = 1e-6;
};

// The keys around a time: first == second means that key's own value; otherwise the value
// lies between them at factor (0 to 1).
struct KeyInterval {
    std::size_t first = 0;
    std::size_t second = 0;
    double factor = 0.0;
};

// The interval of the key times (first component of each element) around time: (0, 0, 0)
// without keys or before the first key, (last, last, 0) after the last, (j, j, 0) on a key.
KeyInterval findKeyInterval(const BufferData* input, double time);

// One keyframe animation: channels that drive node properties through samplers.
// Copies share the samplers' key buffers.
struct Animation {
    struct Channel {
        struct Target {
            std::uint64_t node = 0; // id of the animated node
            std::string path;       // "translation", "rotation", "scale" or "weights"
        };
        Target target;
        std::int32_t sampler = -1; // index into the animation's samplers
    };

    struct Sampler {
        std::string interpolation;          // "LINEAR", "STEP" or "CUBICSPLINE"
        std::shared_ptr<BufferData> input;  // key times
        std::shared_ptr<BufferData> output; // key values

        // Key time i; 0 without an input buffer or for an index past the keys.
        double keyTime(std::size_t i) const;
        // Writes the componentCount() components of output element i into out; nothing
        // without an output buffer or for an index past its elements.
        void keyValue(std::size_t i, double* out) const;
        // Linear interpolation of the first three components; zeros without keys.
        std::array<double, 3> sampleVector(double time) const;
        // Spherical interpolation (shorter arc, not renormalised) of x, y, z, w; zeros
        // without keys.
        std::array<double, 4> sampleRotation(double time) const;
    };

    std::vector<Channel> channels;
    std::vector<Sampler> samplers;
    std::string name;

    bool empty() const { return channels.empty(); }
    // Lowers min and raises max to every key time of every channel's sampler; the caller
    // starts them at the largest double and its negative.
    void getTimeRange(double& min, double& max) const;
    // Removes, in repeated passes, the keys of "LINEAR" translation, rotation and scale
    // samplers that interpolating their neighbours reproduces within the tolerances. A
    // reduced sampler gets new float buffers; the old ones are released, never changed.
    void reduceLinearKeys(const AnimationSimplificationTolerances& tolerances);
    void reduceLinearKeys();
    // steps reductions with the tolerances start + (end - start) * i / steps, i = 0 ..
    // steps - 1; nothing for steps of 0 or less.
    void reduceLinearKeys(const AnimationSimplificationTolerances& start, const AnimationSimplificationTolerances& end,
                          int steps);
};

} // namespace qvnx
