#pragma once

#include "settings/ExportEntrySettings.h"

#include <optional>
#include <string>
#include <vector>

namespace qvnx {

class IFileFormat;

// Fills the process-wide registry of file formats once; a later call does nothing. main
// calls it after the configuration is applied, the import command before it looks a format
// up. The registry order is the search order of both lookups.
void initFileFormats();

// The registered formats in registry order (empty before initFileFormats).
const std::vector<IFileFormat*>& registeredFileFormats();

// The first format one of whose extensions (in ascending order) ends the name, compared after
// lower-casing the ASCII letters of the name; a plain suffix test on the whole text, so
// "a.backup.glb" finds GLB. Null when none matches.
IFileFormat* findFormatByFileName(const std::string& fileName);

// The first format that lists the media type, lower-cased as above, among its standard-input
// media types. Null when none does.
IFileFormat* findFormatByMimeType(const std::string& mimeType);

// A copy of the first export entry whose format is gltf, glb or vrm; none without one.
std::optional<settings::SExport> findGltfExportSettings(const settings::SettingArray<settings::SExport>& exports);
// The same over the export list of the processing settings.
std::optional<settings::SExport> findGltfExportSettings();

} // namespace qvnx
