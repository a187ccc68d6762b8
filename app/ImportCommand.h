#pragma once

#include "app/Command.h"

#include <string>
#include <utility>

namespace qvnx {

// import: loads one asset from a file, or from standard input for a name starting with "-"
// (optionally "-:" and a media type), and pushes it on the asset stack.
class LoadFileCommand : public AnyAssetCommand {
public:
    explicit LoadFileCommand(std::string fileName) : fileName_(std::move(fileName)) {}
    std::string name() const override { return "import"; }
    void inputFiles(std::vector<std::string>& files) const override { files.push_back(fileName_); }
    qvn::Result execute(qvn::Metrics& metrics) override;
    const std::string& fileName() const { return fileName_; }

private:
    std::string fileName_;
};

} // namespace qvnx
