#pragma once

#include <functional>
#include <string>

namespace qvnx {

// Registers the USD file formats once per process, before any stage is opened or created.
// Our formats are built into the USD layer: the folder that findUsdPluginDir gives is
// handed to the registry, which loads nothing from it. True when the registry knows at
// least one format (now or since an earlier call); otherwise the cause is on the error
// stream.
bool registerUsdPlugins();

// The same registration with the folder look-up replaced (a test seam for the two failures
// the program itself never meets).
bool registerUsdPlugins(const std::function<bool(std::string&)>& findPluginDir);

// The plug-in folder: the environment variable QVN_USD_PLUGINS when it is set (also when it
// is empty), else the installation's registry value, else the built-in set (an empty folder
// text). Always true in this build, since the formats are built in.
bool findUsdPluginDir(std::string& folder);

// The named value of the installation's registry key. There is no registry on this
// platform, so it is always absent: false, and the text is left unchanged.
bool readInstallationRegistryValue(const std::string& name, std::string& value);

// Test seam: forgets that the registration happened.
void resetUsdPluginRegistrationForTesting();

} // namespace qvnx
