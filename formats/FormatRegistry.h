#pragma once

namespace qvnx {

// Fills the process-wide registry of file formats once; a later call does nothing. main
// calls it after the configuration is applied, the import command before it looks a format
// up.
void initFileFormats();

} // namespace qvnx
