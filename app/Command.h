#pragma once

#include "core/Metrics.h"
#include "core/Result.h"

#include <memory>
#include <string>
#include <vector>

namespace qvnx {

class Asset;

// One step of a run. The builder creates the commands in command-line order (the flagged
// tail commands last); main lets every command contribute its configuration texts, then runs
// them one after another through runCommand. Commands hand the asset on through the asset
// stack (app/AssetStack.h).
class VRAXCommand {
public:
    virtual ~VRAXCommand() = default;

    // The type of the command's statistics node and its name on the progress channel.
    virtual std::string name() const = 0;
    // Append the files the command reads / writes. Default: nothing.
    virtual void inputFiles(std::vector<std::string>& files) const;
    virtual void outputFiles(std::vector<std::string>& files) const;
    // May append JSON configuration texts before anything runs. Default: success.
    virtual qvn::Result configure(std::vector<std::string>& configTexts);
    // Whether the command can work on the top asset; on refusal the reason is set. Default:
    // only assets whose meshes are all plain triangle meshes ("Only supports triangle meshes.").
    virtual bool checkCompatibility(const Asset& topAsset, std::string& reason);
    // Does the command's work; figures and file facts go into the command's own node.
    virtual qvn::Result execute(qvn::Metrics& metrics) = 0;
    // True: the run records no time, memory or "clocked" line for the command.
    virtual bool skipMetrics() const;

    // The run's list of statistics nodes; set by the run loop before the command runs.
    qvn::MetricsList* metricsList = nullptr;
};

// The commands of this program, which work on any top asset.
class AnyAssetCommand : public VRAXCommand {
public:
    bool checkCompatibility(const Asset& topAsset, std::string& reason) override;
};

// The commands of one run, in the order they run.
using CommandPipeline = std::vector<std::shared_ptr<VRAXCommand>>;

} // namespace qvnx
