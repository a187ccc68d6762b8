#pragma once

#include "app/Command.h"

#include <string>
#include <utility>

namespace qvnx {

// write_qvncache: saves the top asset as a binary cache file. The cache format names the file
// by the path's folder and stem with its own extension, so "out/name.bin" is written as
// "out/name.qvncache".
class WriteCacheCommand : public AnyAssetCommand {
public:
    explicit WriteCacheCommand(std::string path) : path_(std::move(path)) {}
    std::string name() const override { return "write_qvncache"; }
    void outputFiles(std::vector<std::string>& files) const override { files.push_back(path_); }
    qvn::Result execute(qvn::Metrics& metrics) override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace qvnx
