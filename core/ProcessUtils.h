#pragma once

#include "core/Result.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvn {

// Sets the OpenMP worker count; a count below 1 means the OpenMP maximum.
void setThreadCount(std::int32_t count);

} // namespace qvn

// The peak resident size of the process in bytes; 0 when the query fails.
std::uint64_t getPeakMemory();

// True and the value when the variable is set (also when it is empty); otherwise false and
// value is left unchanged.
bool getEnvironmentVariable(const std::string& name, std::string& value);

// The text after the last "." anywhere in the text, case kept; empty without a ".".
std::string fileExtension(const std::string& text);

// The extension of the path's file-name part without its leading dot, case kept; empty
// when the file name has none.
std::string pathExtension(const std::string& path);

// A setting text, or, when it starts with "@", the contents of the file named by the rest.
// An unreadable file writes "Could not read script file '...': <reason>" and gives "".
std::string readScriptArgument(const std::string& text);

// Red, green and blue of the setting "material:defaultBaseColor" (three numbers separated
// by white space; white with an error line otherwise) and alpha 1.
void parseDefaultBaseColor(double color[4]);

// The camera position that frames the box: right, up and view axes are the rows of the
// camera rotation; aspect is width / height; fovY the vertical field of view in radians.
std::array<double, 3> framingDistance(const std::array<double, 3>& right, const std::array<double, 3>& up,
                                      const std::array<double, 3>& view, const std::array<double, 3>& boxMin,
                                      const std::array<double, 3>& boxMax, double aspect, double fovY);

// Warns that the exported format cannot honour a megabyte target, when the asset was
// compacted to one.
void warnMegabyteTargetExport(bool compactedToMegabytes);

namespace qvnx {

// Reads the configuration files named in a comma-separated list (names neither trimmed
// nor dropped when empty), in order, appending their texts.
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
