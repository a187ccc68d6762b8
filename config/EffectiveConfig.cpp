#include "config/EffectiveConfig.h"

#include "config/SettingsBindings.h"
#include "config/json/Writer.h"
#include "settings/RootSettings.h"

namespace qvnx::settings {

void encodeProcessor(const SProcessor& record, std::ostream& out, const EncodeOptions& options)
{
    qvnio::json::writePretty(out, JsonTraits<SProcessor>::toJson(record), options);
}

void writeProcessorConfig(std::ostream& out)
{
    SProcessor copy = processorSettings();
    if (copy.export_.value.empty()) {
        SExport entry;
        entry.format.emplaceAlternative<0>(SGltf{});
        copy.export_.value.push_back(std::move(entry));
    }
    encodeProcessor(copy, out, EncodeOptions{});
}

} // namespace qvnx::settings
