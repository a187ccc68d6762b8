#include "app/Program.h"

#include "app/AssetStack.h"
#include "app/Banner.h"
#include "app/Options.h"
#include "app/OutputPaths.h"
#include "app/Pipeline.h"
#include "config/ConfigLoading.h"
#include "core/Log.h"
#include "core/ProcessFacts.h"
#include "core/TempFolder.h"
#include "formats/FormatRegistry.h"
#include "image/GammaTable.h"
#include "settings/ParameterStore.h"
#include "settings/RootSettings.h"

#include <boost/filesystem/path.hpp>

#include <omp.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace qvnx {

namespace {

constexpr const char* kHelpHint = "Use --help to list syntax and available options.";

// Parses the command line, prints the help when asked and builds the pipeline. False after
// a command-line error, which has been reported.
bool buildFromCommandLine(const std::vector<std::string>& arguments, CommandPipeline& pipeline,
                          CommandLineOptions& options, std::string& metricsValue, bool& help)
{
    try {
        const std::string program = arguments.empty() ? std::string("qvne") : arguments.front();
        const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1,
                                            arguments.end());
        const ParsedCommandLine commandLine = parseCommandLine(rest);
        if (!commandLine.strayTokens.empty()) {
            errorStream(1) << "invalid argument '" << commandLine.strayTokens.front() << "'" << std::endl;
            infoStream(3) << kHelpHint << std::endl;
            return false;
        }
        help = commandLine.help;
        if (help)
            printHelp(infoStream(3), program);
        buildCommandPipeline(commandLine, pipeline, options, metricsValue);
    } catch (const std::exception& error) {
        errorStream(1) << error.what() << std::endl;
        infoStream(3) << kHelpHint << std::endl;
        return false;
    } catch (...) {
        errorStream(1) << "Unknown error occured when parsing arguments. Make sure program arguments are well-formed."
                       << std::endl;
        infoStream(3) << kHelpHint << std::endl;
        return false;
    }
    return true;
}

// The configure phase: the system configuration and the tail commands, every command's
// configuration texts, then one merged, validated load. False after a reported failure.
bool configure(const CommandLineOptions& options, CommandPipeline& pipeline)
{
    try {
        qvn::Result result = appendTailCommands(options, pipeline);
        std::vector<std::string> configTexts;
        if (result.ok())
            result = applyCommandConfigs(pipeline, configTexts);
        if (!result.ok()) {
            errorStream(1) << "Failed to read configuration: " << result.messageText() << std::endl;
            return false;
        }
        if (!configTexts.empty()) {
            result = settings::loadProcessorConfigs(configTexts);
            if (!result.ok()) {
                errorStream(1) << "Failed to validate configuration: " << result.messageText() << std::endl;
                return false;
            }
        }
    } catch (const std::exception& error) {
        errorStream(1) << "Error occured while parsing configuration: " << error.what() << std::endl;
        return false;
    } catch (...) {
        errorStream(1) << "Unknown error occured while parsing configuration." << std::endl;
        return false;
    }
    return true;
}

// Completes the root node, appends it after the command nodes and writes the file. A file
// that cannot be written is an error: a caller that asked for metrics must not find none.
bool writeMetricsFile(qvn::MetricsList& list, qvn::Metrics& root, const std::string& metricsValue,
                      std::chrono::steady_clock::time_point start)
{
    const MetricsTarget target = metricsTarget(metricsValue);
    root.setReal("t", secondsSince(start));
    root.setReal("peakMemory", static_cast<double>(qvn::getPeakMemory()));
    root.setInteger("ompMaxThreads", static_cast<std::uint64_t>(omp_get_max_threads()));
    list.append(root);
    ensureParentFolder(target.path);
    if (!list.writeJson(target.path, target.id)) {
        errorStream(1) << "Failed to write metrics file \"" << target.path << "\"." << std::endl;
        return false;
    }
    return true;
}

// Points the commands at the run's metrics list while it exists.
class MetricsListBinding {
public:
    MetricsListBinding(CommandPipeline& pipeline, qvn::MetricsList& list) : pipeline_(pipeline)
    {
        for (const auto& command : pipeline_)
            command->metricsList = &list;
    }
    ~MetricsListBinding()
    {
        for (const auto& command : pipeline_)
            command->metricsList = nullptr;
    }
    MetricsListBinding(const MetricsListBinding&) = delete;
    MetricsListBinding& operator=(const MetricsListBinding&) = delete;

private:
    CommandPipeline& pipeline_;
};

} // namespace

MetricsTarget metricsTarget(const std::string& metricsValue)
{
    const std::string suffix = ".json";
    if (metricsValue.size() >= suffix.size() &&
        metricsValue.compare(metricsValue.size() - suffix.size(), suffix.size(), suffix) == 0)
        return {metricsValue, boost::filesystem::path(metricsValue).stem().string()};
    return {"metrics_" + metricsValue + ".json", metricsValue};
}

int runPipeline(CommandPipeline& pipeline, qvn::Metrics& root, const std::string& metricsValue,
                std::chrono::steady_clock::time_point start)
{
    qvn::MetricsList list = qvn::MetricsList::create();
    const MetricsListBinding binding(pipeline, list);
    int exitCode = 0;
    try {
        for (const auto& command : pipeline) {
            const qvn::Result result = runCommand(*command);
            if (!result.ok()) {
                errorStream(1) << (result.messageText().empty() ? "An unknown error occured." : result.messageText())
                               << std::endl;
                clearAssetStack();
                return result.code() == qvn::Result::kInvalidInput ? 2 : 1;
            }
        }
        if (!metricsValue.empty() && !writeMetricsFile(list, root, metricsValue, start)) {
            clearAssetStack();
            return 1;
        }
    } catch (const std::bad_alloc&) {
        errorStream(1) << "Not enough memory." << std::endl;
        exitCode = 1;
    } catch (const std::exception& error) {
        errorStream(1) << "Error occured when executing command pipeline: " << error.what() << std::endl;
        exitCode = 1;
    } catch (...) {
        errorStream(1) << "Unknown error occured when executing command pipeline." << std::endl;
        exitCode = 1;
    }
    infoStream(3) << std::endl;
    clearAssetStack();
    return exitCode;
}

int runProgram(const std::vector<std::string>& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    // Every run starts from the default worker count; the system settings may then set one.
    qvn::applyDefaultThreadCount();
    printBanner(infoStream(3));
    qvn::Metrics root = qvn::Metrics::create();
    root.setType("global");
    root.setString("version", versionText());
    root.setInteger("processID", static_cast<std::uint64_t>(getpid()));
    seedTempFolderCounter();
    parameters::buildDefaultProfile();

    CommandPipeline pipeline;
    CommandLineOptions options;
    std::string metricsValue;
    bool help = false;
    if (!buildFromCommandLine(arguments, pipeline, options, metricsValue, help))
        return 1;
    if (pipeline.empty() && !help)
        warningStream(2) << "Empty processing command pipeline. Not doing anything (use -h for help)." << std::endl;

    if (!configure(options, pipeline))
        return 1;
    // Before any command filters an sRGB image.
    image::buildGammaDecodeTable();
    initFileFormats();
    return runPipeline(pipeline, root, metricsValue, start);
}

} // namespace qvnx
