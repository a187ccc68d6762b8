#pragma once

#include "settings/ProcessorSettings.h"

#include <cstddef>
#include <ostream>
#include <string>

// Writing the effective processing configuration: the settings a run is going to use, as one
// pretty-printed JSON document that reads back through the processing loader unchanged.

namespace qvnx::settings {

// The layout of the written text: four spaces per nesting level, "\n" line ends. The line
// length limit is that of the frozen pretty layout of the JSON layer, which keeps an array of
// scalars on one line and puts every object member on its own line.
struct EncodeOptions {
    std::size_t indent = 4;
    std::size_t lineLengthLimit = 120;
    std::string newLine = "\n";
};

// Converts `record` with the record writers and writes it pretty-printed, ending in one "\n".
// The stream is flushed and checked: a failed stream raises qvnio::json::SerializationError.
// Options other than the defaults are refused with std::invalid_argument (the layout is
// fixed). Conversion errors (an enum value without a name, a choice without an alternative)
// propagate.
void encodeProcessor(const SProcessor& record, std::ostream& out, const EncodeOptions& options = {});

// Writes a copy of processorSettings() with encodeProcessor; a copy whose export list is empty
// gets one default glTF entry first. The process-wide root is not changed. Catches nothing.
void writeProcessorConfig(std::ostream& out);

} // namespace qvnx::settings
