#pragma once

#include "config/json/Json.h"
#include "core/Result.h"
#include "settings/RootSettings.h"

#include <string>
#include <vector>

// Turning configuration documents into the process-wide settings. A document is checked
// whole against its schema; only a valid one is read, into a fresh record, which then
// replaces the target's contents. A document that fails leaves the target exactly as it was.

namespace qvnx::settings {

// Validate-and-load: checks the document against the schema text, printing one "At '…': …"
// line per error on errorStream(1); when it is valid, reads it into a fresh record, moves
// that into the target (a member the document leaves out gets its built-in default) and
// writes "Validated configuration file." to infoStream(3). Gives false when the document
// is invalid or a std::exception is raised on the way; the exception's text and "\n" go to
// standard output.
bool validateAndLoadProcessor(const qvnio::json::Value& document, const char* schemaText, SProcessor& target);
bool validateAndLoadRenderer(const qvnio::json::Value& document, const char* schemaText, SRenderer& target);
bool validateAndLoadSystem(const qvnio::json::Value& document, const char* schemaText, SSystem& target);

// The configure entry: parses the texts, merges each later one over the earlier ones
// (mergeJson), validates and loads the result into processorSettings() and applies the
// system settings again. The failure "Configuration failed validation." leaves everything
// as it was; a text that is not JSON throws qvnio::json::ParseError. An empty list changes
// nothing and succeeds.
qvn::Result loadProcessorConfigs(const std::vector<std::string>& texts);

// Loads the rendering configuration file into rendererSettings(). An empty path succeeds at
// once. Failures: "Could not open render configuration file: '<path>'.", the parser's text,
// "Configuration failed validation.".
qvn::Result loadRendererConfigFile(const std::string& path);

// Loads the system configuration file into systemSettings() and applies it. Failures:
// "Could not open configuration file: <path>", the parser's text, "Configuration failed
// validation." (nothing applied).
qvn::Result loadSystemConfigFile(const std::string& path);

// Applies systemSettings() to the process: the four stream sinks by name, the verbosity
// (info levels 0 to 3 kept, any other value gives 4) and the worker thread limit (a negative
// one counts as 0, no limit).
void applySystemSettings();

} // namespace qvnx::settings
