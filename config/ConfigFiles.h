#pragma once

#include "core/Result.h"

#include <string>
#include <vector>

// The configuration files of the command line: the list that read_config names, and the two
// files that the write_config commands write.

namespace qvnx {

// Reads the configuration files named in a comma-separated list, in order, appending their
// texts; the result of qvnx::settings::readConfigFiles unchanged. The list is split at every
// comma, names neither trimmed nor dropped when empty (an empty list names one empty file).
qvn::Result loadConfigFileList(const std::string& list, std::vector<std::string>& texts);

// Write the effective processing configuration / the settings documentation to a file
// (created or truncated). A file that cannot be opened gives the failure
// "Failed to open file \"<path>\" for writing config." (" for writing config metadata.");
// nothing is printed, the caller reports it. A write that fails after the file was opened
// throws (std::runtime_error, or the writer's own serialisation error), so a half-written
// file is never reported as written.
qvn::Result writeConfigFile(const std::string& path);
qvn::Result writeConfigMetadataFile(const std::string& path);

} // namespace qvnx
