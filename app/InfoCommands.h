#pragma once

#include "app/Command.h"

#include <string>
#include <utility>

namespace qvnx {

// write_info: writes the information report of the top asset as a JSON file.
class WriteInfoCommand : public AnyAssetCommand {
public:
    explicit WriteInfoCommand(std::string path) : path_(std::move(path)) {}
    std::string name() const override { return "writeInfo"; }
    qvn::Result execute(qvn::Metrics& metrics) override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// print_info: prints the information report of the top asset on the info stream.
class PrintInfoCommand : public AnyAssetCommand {
public:
    std::string name() const override { return "printInfo"; }
    qvn::Result execute(qvn::Metrics& metrics) override;
};

} // namespace qvnx
