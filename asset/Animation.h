#pragma once

#include "asset/BufferData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnx {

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
        std::string interpolation;         // "LINEAR", "STEP" or "CUBICSPLINE"
        std::shared_ptr<BufferData> input;  // key times
        std::shared_ptr<BufferData> output; // key values
    };

    std::vector<Channel> channels;
    std::vector<Sampler> samplers;
    std::string name;
};

} // namespace qvnx
