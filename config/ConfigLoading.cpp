#include "config/ConfigLoading.h"

#include "config/ConfigDocuments.h"
#include "config/FileNameCheck.h"
#include "config/SchemaTexts.h"
#include "config/SchemaValidator.h"
#include "config/SettingsBindings.h"
#include "config/ValidationReport.h"
#include "core/Log.h"
#include "core/ProcessFacts.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvnx::settings {

using qvnio::json::Value;

namespace {

const char* const kFailedValidation = "Configuration failed validation.";

// The steps the three roots share; reading builds a fresh record, and the target is only
// written by the move at the end, which cannot throw.
template <BoundRecord Root>
bool validateAndLoad(const Value& document, const char* schemaText, Root& target)
{
    try {
        const std::shared_ptr<const SchemaValidator> validator = SchemaValidator::forText(schemaText);
        int errorCount = 0;
        const ValidationErrorReporter reporter(errorCount, validator->schema());
        validator->validate(document, reporter);
        // Names of written files are judged here, so that a name no file system takes
        // stops the run before anything is written.
        if constexpr (std::is_same_v<Root, SProcessor>)
            errorCount += reportUnwritableFileNames(document);
        if (errorCount != 0)
            return false;
        Root fresh = JsonTraits<Root>::as(document);
        static_assert(std::is_nothrow_move_assignable_v<Root>);
        target = std::move(fresh);
        infoStream(3) << "Validated configuration file." << std::endl;
        return true;
    } catch (const std::exception& error) {
        std::cout << error.what() << "\n";
        return false;
    }
}

// Reads one file whole, as the processing configuration files are read, parses it and hands
// the document to `load`. Failures: `cannotOpen`, the parser's text, or, when `load` gives
// false, "Configuration failed validation.".
template <class Load>
qvn::Result loadFile(const std::string& path, const std::string& cannotOpen, Load load)
{
    std::vector<std::string> texts;
    if (!readConfigFiles({path}, texts).ok())
        return qvn::Result::failure(cannotOpen);
    Value document;
    try {
        document = qvnio::json::parse(texts.front());
    } catch (const std::exception& error) {
        return qvn::Result::failure(error.what());
    }
    return load(document) ? qvn::Result() : qvn::Result::failure(kFailedValidation);
}

} // namespace

bool validateAndLoadProcessor(const Value& document, const char* schemaText, SProcessor& target)
{
    return validateAndLoad(document, schemaText, target);
}

bool validateAndLoadRenderer(const Value& document, const char* schemaText, SRenderer& target)
{
    return validateAndLoad(document, schemaText, target);
}

bool validateAndLoadSystem(const Value& document, const char* schemaText, SSystem& target)
{
    return validateAndLoad(document, schemaText, target);
}

qvn::Result loadProcessorConfigs(const std::vector<std::string>& texts)
{
    if (texts.empty())
        return {};
    Value merged = qvnio::json::parse(texts.front());
    for (std::size_t index = 1; index < texts.size(); ++index)
        merged = mergeJson(merged, qvnio::json::parse(texts[index]));
    if (!validateAndLoadProcessor(merged, processingSchemaText(), processorSettings()))
        return qvn::Result::failure(kFailedValidation);
    applySystemSettings();
    return {};
}

qvn::Result loadRendererConfigFile(const std::string& path)
{
    if (path.empty())
        return {};
    infoStream(3) << "Reading renderer configuration file '" << path << "'." << std::endl;
    return loadFile(path, "Could not open render configuration file: '" + path + "'.", [](const Value& document) {
        return validateAndLoadRenderer(document, renderingSchemaText(), rendererSettings());
    });
}

qvn::Result loadSystemConfigFile(const std::string& path)
{
    infoStream(3) << "Reading system configuration file '" << path << "'." << std::endl;
    qvn::Result loaded = loadFile(path, "Could not open configuration file: " + path, [](const Value& document) {
        return validateAndLoadSystem(document, systemSchemaText(), systemSettings());
    });
    if (loaded.ok())
        applySystemSettings();
    return loaded;
}

void applySystemSettings()
{
    const SSystem& system = systemSettings();
    setInfoStreamByName(system.streams.info.value);
    setProgressStreamByName(system.streams.progress.value);
    setWarningStreamByName(system.streams.warning.value);
    setErrorStreamByName(system.streams.error.value);
    const int level = system.streams.infoLevel.value;
    qvn::setVerbosity(level >= 0 && level <= 3 ? level : 4);
    qvn::setThreadCount(std::max(0, system.maxConcurrentThreads.value));
}

} // namespace qvnx::settings
