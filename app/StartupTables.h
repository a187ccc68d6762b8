#pragma once

// Constants of the command line that exist before main runs.

namespace qvnx {

// The default file name of the effective configuration (write_config without a value).
inline constexpr const char* defaultConfigFileName = "qvn_config.json";

} // namespace qvnx
