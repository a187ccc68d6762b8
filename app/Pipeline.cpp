#include "app/Pipeline.h"

#include "app/AssetStack.h"
#include "app/CacheCommand.h"
#include "app/CompactCommand.h"
#include "app/ConfigCommands.h"
#include "app/ImportCommand.h"
#include "app/InfoCommands.h"
#include "app/RenderCommand.h"
#include "asset/Asset.h"
#include "config/ConfigLoading.h"
#include "core/Log.h"
#include "core/ProcessFacts.h"
#include "core/Progress.h"

#include <memory>
#include <stdexcept>

namespace qvnx {

namespace {

// Hands out the values of each option in the order of its occurrences.
class OptionValues {
public:
    explicit OptionValues(const ParsedCommandLine& commandLine) : commandLine_(commandLine) {}

    // False when the option's stored value is not a list of texts.
    bool readable(const std::string& option) const { return commandLine_.values.count(option) != 0; }

    // The option's next value; a command-line error naming the option when its list has no
    // more (an occurrence of --render or --write_qvncache without a value replaces the values
    // given before it, so a later occurrence finds none).
    const std::string& next(const std::string& option)
    {
        const std::vector<std::string>& list = commandLine_.values.at(option);
        const std::size_t index = consumed_[option]++;
        if (index < list.size())
            return list[index];
        if (option == "render" || option == "write_qvncache")
            throw std::runtime_error("The option '--" + option +
                                     "' given without a value replaces the values given before it; give it "
                                     "once, or with a value every time.");
        throw std::runtime_error("The option '--" + option + "' is missing a value.");
    }

private:
    const ParsedCommandLine& commandLine_;
    std::map<std::string, std::size_t> consumed_;
};

} // namespace

void buildCommandPipeline(const ParsedCommandLine& commandLine, CommandPipeline& pipeline, CommandLineOptions& options,
                          std::string& metricsValue)
{
    OptionValues values(commandLine);
    for (const std::string& option : commandLine.occurrences) {
        if (option == "print_info") {
            options.printInfoRequested = true;
            continue;
        }
        if (option == "run_processor") {
            options.runProcessorRequested = true;
            continue;
        }
        if (option != "import" && option != "render" && option != "set" && option != "read_config" &&
            option != "system_config" && option != "output" && option != "write_config" && option != "write_metrics" &&
            option != "write_info" && option != "write_qvncache")
            continue; // help
        if (!values.readable(option)) {
            errorStream(1) << "Unable to correctly interpret parameter value for command " << option << std::endl;
            continue;
        }
        if (option == "import") {
            pipeline.push_back(std::make_shared<LoadFileCommand>(values.next(option)));
        } else if (option == "render") {
            options.renderConfigPath = values.next(option);
            options.renderRequested = true;
        } else if (option == "set") {
            std::string key = values.next(option);
            std::string value = values.next(option);
            pipeline.push_back(std::make_shared<SetSettingCommand>(std::move(key), std::move(value)));
        } else if (option == "read_config") {
            pipeline.push_back(std::make_shared<LoadConfigCommand>(values.next(option)));
        } else if (option == "system_config") {
            options.systemConfigPath = values.next(option);
            options.systemConfigRequested = true;
        } else if (option == "output") {
            options.outputFolder = values.next(option);
        } else if (option == "write_config") {
            pipeline.push_back(std::make_shared<WriteConfigCommand>(values.next(option)));
        } else if (option == "write_metrics") {
            metricsValue = values.next(option);
        } else if (option == "write_info") {
            options.infoPath = values.next(option);
            options.writeInfoRequested = true;
        } else { // write_qvncache
            options.cachePath = values.next(option);
            options.writeCacheRequested = true;
        }
    }
}

qvn::Result appendTailCommands(const CommandLineOptions& options, CommandPipeline& pipeline)
{
    if (options.systemConfigRequested && !options.systemConfigPath.empty()) {
        const qvn::Result loaded = settings::loadSystemConfigFile(options.systemConfigPath);
        if (!loaded.ok())
            return loaded;
    }
    // The first input file: the first entry of the first command that reads any.
    std::vector<std::string> inputs;
    for (const auto& command : pipeline) {
        command->inputFiles(inputs);
        if (!inputs.empty())
            break;
    }
    if (inputs.empty())
        return {};
    const std::string firstInput = inputs.front();
    if (options.writeCacheRequested)
        pipeline.push_back(std::make_shared<WriteCacheCommand>(options.cachePath));
    if (options.writeInfoRequested)
        pipeline.push_back(std::make_shared<WriteInfoCommand>(options.infoPath));
    if (options.printInfoRequested)
        pipeline.push_back(std::make_shared<PrintInfoCommand>());
    if (options.renderRequested)
        pipeline.push_back(std::make_shared<RenderCommand>(options.renderConfigPath, options.outputFolder));
    if (options.runProcessorRequested)
        pipeline.push_back(std::make_shared<MakeCompactCMD>(options.outputFolder, firstInput));
    return {};
}

qvn::Result applyCommandConfigs(CommandPipeline& pipeline, std::vector<std::string>& configTexts)
{
    for (const auto& command : pipeline) {
        qvn::Result configured = command->configure(configTexts);
        if (!configured.ok())
            return configured;
    }
    return {};
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e9;
}

qvn::Result runCommand(VRAXCommand& command)
{
    qvn::Metrics node = qvn::Metrics::create();
    const std::string name = command.name();
    node.setType(name);
    const auto start = std::chrono::steady_clock::now();

    std::string reason;
    const bool compatible = assetStack.empty() || command.checkCompatibility(*assetStack.back(), reason);
    qvn::Result result;
    if (compatible) {
        progressExecute(name);
        result = command.execute(node);
    } else {
        errorStream(1) << "'" << name << "' is incompatible with the current top asset. Reason: '" << reason << "'"
                       << std::endl;
        result = qvn::Result(qvn::Result::kInvalidInput);
    }

    if (result.ok() && command.metricsList && !command.skipMetrics()) {
        const double seconds = secondsSince(start);
        node.setReal("t", seconds);
        node.setReal("peakMemory", static_cast<double>(qvn::getPeakMemory()));
        command.metricsList->append(node);
        progressClocked(seconds);
    }
    return result;
}

} // namespace qvnx
