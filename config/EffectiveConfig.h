#pragma once

#include "config/json/EncodeOptions.h"
#include "settings/ProcessorSettings.h"

#include <ostream>

// Writing the effective processing configuration: the settings a run is going to use, as one
// pretty-printed JSON document that reads back through the processing loader unchanged.

namespace qvnx::settings {

// The layout of the written text (config/json/EncodeOptions.h); the defaults give the
// layout of the written configuration files.
using EncodeOptions = qvnio::json::EncodeOptions;

// Converts `record` with the record writers and writes it pretty-printed, ending in one line end.
// The stream is flushed and checked: a failed stream raises qvnio::json::SerializationError.
// A line end that is not made of '\r' and '\n' raises std::invalid_argument before anything
// is written. Conversion errors (an enum value without a name, a choice without an alternative)
// propagate.
void encodeProcessor(const SProcessor& record, std::ostream& out, const EncodeOptions& options = {});

// Writes a copy of processorSettings() with encodeProcessor; a copy whose export list is empty
// gets one default glTF entry first. The process-wide root is not changed. Catches nothing.
void writeProcessorConfig(std::ostream& out);

} // namespace qvnx::settings
