#pragma once

#include "app/Command.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qvnx {

// The parsed command line as the pipeline builder reads it.
struct ParsedCommandLine {
    // Long names of the named options, one per occurrence, in command-line order.
    std::vector<std::string> occurrences;
    // Every occurrence's values appended to its option's list of texts. An option whose
    // stored value is not a list of texts has no entry.
    std::map<std::string, std::vector<std::string>> values;
    // Tokens that no option took as its value, in command-line order.
    std::vector<std::string> strayTokens;
    bool help = false;
};

// The options that do not create a command where they stand.
struct CommandLineOptions {
    bool runProcessorRequested = false;
    bool printInfoRequested = false;
    bool writeInfoRequested = false;
    std::string infoPath = "qvn_info.json";
    bool writeCacheRequested = false;
    std::string cachePath = "input.qvncache";
    bool renderRequested = false;
    std::string renderConfigPath;
    std::string outputFolder = "output";
    bool systemConfigRequested = false;
    std::string systemConfigPath;
};

// Appends the commands of the options in command-line order and fills the record and the
// metrics value. The k-th occurrence of an option takes the k-th value of its list; a value
// that is missing throws std::out_of_range (a command-line error). An option whose values
// are no list of texts writes "Unable to correctly interpret parameter value for command
// <name>" and is skipped.
void buildCommandPipeline(const ParsedCommandLine& commandLine, CommandPipeline& pipeline, CommandLineOptions& options,
                          std::string& metricsValue);

// Reads the system configuration file, if one is named (its failure is returned and nothing
// is appended), then, when some command names an input file, appends the flagged commands:
// cache, information file, listing, rendering, compaction.
qvn::Result appendTailCommands(const CommandLineOptions& options, CommandPipeline& pipeline);

// The configure phase: every command in order contributes to one list of texts; the first
// failure is returned.
qvn::Result applyCommandConfigs(CommandPipeline& pipeline, std::vector<std::string>& configTexts);

// Runs one command: checks it against the top asset, writes "execute" on the progress
// channel, executes it and, on success, records "t" and "peakMemory" in its node, appends the
// node to the command's metrics list and writes "clocked". An incompatible command writes
// "'<name>' is incompatible with the current top asset. Reason: '<reason>'" and gives code 1.
qvn::Result runCommand(VRAXCommand& command);

// Seconds since the time point of the monotonic clock (nanoseconds / 1e9).
double secondsSince(std::chrono::steady_clock::time_point start);

} // namespace qvnx
