#pragma once

#include "settings/ProcessorSettings.h"
#include "settings/RendererSettings.h"
#include "settings/SystemSettings.h"

// The process-wide settings roots. Each is built with its defaults on first use and lives
// until the program ends; the configuration loaders replace their contents with the records
// read from validated documents, and every consumer reads their members directly.

namespace qvnx::settings {

// The processing configuration: import, edits, culling, optimisation, modifier, exports.
SProcessor& processorSettings();
// The rendering configuration of the render command.
SRenderer& rendererSettings();
// The system configuration: streams, verbosity, thread limit, "restrictToSubfolders",
// "IBLFilePath".
SSystem& systemSettings();

} // namespace qvnx::settings
