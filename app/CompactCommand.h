#pragma once

#include "app/Command.h"

#include <string>
#include <utility>

namespace qvnx {

// run_processor: compacts a copy of the top asset as the processing configuration says and
// writes every export entry into the output folder. It is the run's final command: the last
// export takes over the meshes of the asset it writes (AfterExport::kAssetSpent), which are
// left as that export's edits made them.
class MakeCompactCMD : public AnyAssetCommand {
public:
    MakeCompactCMD(std::string outputFolder, std::string firstInputFile)
        : outputFolder_(std::move(outputFolder)), firstInputFile_(std::move(firstInputFile))
    {
    }
    std::string name() const override { return "compact"; }
    qvn::Result execute(qvn::Metrics& metrics) override;
    const std::string& outputFolder() const { return outputFolder_; }
    const std::string& firstInputFile() const { return firstInputFile_; }

private:
    std::string outputFolder_;
    std::string firstInputFile_;
};

} // namespace qvnx
