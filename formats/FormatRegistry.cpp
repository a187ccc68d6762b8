/*
 * Owns the format objects for the life of the process and finds one by file-name ending or
 * standard-input media type. initFileFormats has to run first: until then the list is empty and
 * both lookups return null. The searches for glTF export settings do not use the registry.
 */
#include "formats/FormatRegistry.h"

#include "formats/FileFormats.h"
#include "settings/RootSettings.h"

#include <memory>

namespace qvnx {

namespace {

struct Registry {
    std::vector<std::unique_ptr<IFileFormat>> owned;
    std::vector<IFileFormat*> order;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

template <class Format>
void add(Registry& formats)
{
    formats.owned.push_back(std::make_unique<Format>());
    // The plain pointer stays valid when the vectors grow, because only the unique_ptr moves, not
    // the format it owns.
    formats.order.push_back(formats.owned.back().get());
}

// Only ASCII letters change; the other bytes of UTF-8 text stay as they are.
std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first, or the unsigned subtraction would wrap. For "a.obj" and
    // ".obj", 5 - 4 = 1, so the comparison starts at the dot.
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

void initFileFormats()
{
    Registry& formats = registry();
    // A repeated call changes nothing, so no format is listed twice.
    if (!formats.order.empty())
        return;
    add<FileFormat_GLTF>(formats);
    add<FileFormat_GLB>(formats);
    add<FileFormat_VRM>(formats);
    add<FileFormat_OBJ>(formats);
    add<FileFormat_PLY>(formats);
    add<FileFormat_STL>(formats);
    add<FileFormat_CTM>(formats);
    add<FileFormat_USDZ>(formats);
    add<FileFormat_USD>(formats);
    add<FileFormat_FBX>(formats);
    add<FileFormat_X3D>(formats);
    add<FileFormat_QVNCache>(formats);
    add<FileFormat_STEP>(formats);
    add<FileFormat_IGES>(formats);
    add<FileFormat_JT>(formats);
}

const std::vector<IFileFormat*>& registeredFileFormats() { return registry().order; }

IFileFormat* findFormatByFileName(const std::string& fileName)
{
    const std::string lowered = asciiLower(fileName);
    for (IFileFormat* format : registry().order)
        for (const std::string& extension : format->extensions)
            if (endsWith(lowered, extension))
                return format;
    return nullptr;
}

IFileFormat* findFormatByMimeType(const std::string& mimeType)
{
    const std::string lowered = asciiLower(mimeType);
    for (IFileFormat* format : registry().order)
        if (format->stdinMimeTypes.count(lowered) != 0)
            return format;
    return nullptr;
}

std::optional<settings::SExport> findGltfExportSettings(const settings::SettingArray<settings::SExport>& exports)
{
    for (const settings::SExport& entry : exports.value) {
        // This relies on the order of the setting's alternatives; one inserted before vrm would
        // shift the test. The first matching entry wins.
        const std::uint8_t alternative = entry.format.index();
        if (alternative <= 2) // gltf, glb, vrm
            return entry;
    }
    return std::nullopt;
}

std::optional<settings::SExport> findGltfExportSettings()
{
    return findGltfExportSettings(settings::processorSettings().export_);
}

} // namespace qvnx
