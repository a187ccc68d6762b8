#pragma once

#include "app/Command.h"

#include <string>
#include <utility>

namespace qvnx {

// read_config: contributes the texts of one or more configuration files (names separated by
// commas, neither trimmed nor dropped when empty) to the configure phase.
class LoadConfigCommand : public AnyAssetCommand {
public:
    explicit LoadConfigCommand(std::string fileList) : fileList_(std::move(fileList)) {}
    std::string name() const override { return "loadConfig"; }
    qvn::Result configure(std::vector<std::string>& configTexts) override;
    qvn::Result execute(qvn::Metrics&) override { return {}; }
    const std::string& fileList() const { return fileList_; }

private:
    std::string fileList_;
};

// set: a single setting from the command line. Not implemented: configure always fails with
// "Not Implemented", so a run holding it stops before any command executes.
class SetSettingCommand : public AnyAssetCommand {
public:
    SetSettingCommand(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
    std::string name() const override { return "setSetting"; }
    qvn::Result configure(std::vector<std::string>& configTexts) override;
    qvn::Result execute(qvn::Metrics&) override { return {}; }
    const std::string& key() const { return key_; }
    const std::string& value() const { return value_; }

private:
    std::string key_;
    std::string value_;
};

// write_config: writes the effective processing configuration, creating the parent folder.
// A file that cannot be opened fails the command; a failed write throws.
class WriteConfigCommand : public AnyAssetCommand {
public:
    explicit WriteConfigCommand(std::string path) : path_(std::move(path)) {}
    std::string name() const override { return "writeConfig"; }
    qvn::Result execute(qvn::Metrics& metrics) override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes the settings documentation. No option creates it; the default path is
// "qvn_metadata_config.json".
class WriteConfigMetadataCommand : public AnyAssetCommand {
public:
    explicit WriteConfigMetadataCommand(std::string path = "qvn_metadata_config.json") : path_(std::move(path)) {}
    std::string name() const override { return "writeConfigMetadata"; }
    qvn::Result execute(qvn::Metrics& metrics) override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace qvnx
