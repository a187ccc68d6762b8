#pragma once

#include "app/Command.h"
#include "core/Metrics.h"

#include <chrono>
#include <string>
#include <vector>

namespace qvnx {

// The whole run of qvne on its process arguments (the first is the program path): banner,
// statistics root, option parsing and pipeline building, the configure phase and the run.
// Returns the exit code: 0 success (also help alone and an empty pipeline), 2 when the
// failing command's result code is 1, 1 for every other failure.
int runProgram(const std::vector<std::string>& arguments);

// Where the metrics value sends the metrics file: a value ending in ".json" (case-sensitive)
// is the path and its file-name stem the ID; any other value is the ID of "metrics_<ID>.json".
struct MetricsTarget {
    std::string path;
    std::string id;
};
MetricsTarget metricsTarget(const std::string& metricsValue);

// The run stage: runs the commands in order with one metrics list, stops at the first
// failure, writes the metrics file when metricsValue is not empty and every command
// succeeded, and clears the asset stack on every path. `root` is the statistics root node
// ("global"); `start` the time the process started. Returns the exit code.
int runPipeline(CommandPipeline& pipeline, qvn::Metrics& root, const std::string& metricsValue,
                std::chrono::steady_clock::time_point start);

} // namespace qvnx
