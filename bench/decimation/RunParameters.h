#pragma once

// The decimator parameters every decimation benchmark runs with: those of the default
// decimation switches (quadrics, virtual edges within 0.005 mean edge lengths and at most 200
// per vertex, boundary factor and vertex weight factor 0.5) and a face target.

#include "pipeline/params/CompactSettings.h"
#include "simplify/SimplificationParams.h"

#include <cstdint>

inline qvn::SimplificationParams benchRunParameters(std::uint64_t targetFaces)
{
    qvn::SimplificationParams params = qvn::simplificationParamsFrom(qvnx::ops::DecimationParams{});
    params.targetCount = targetFaces;
    return params;
}
