/*
 * Defaults the special members of the export entry records and turns an entry's chosen format into
 * its file extension.
 */
#include "settings/ExportEntrySettings.h"

#include <array>
#include <string_view>

namespace qvnx::settings {

QVN_TABLE_EXPORT_ENTRY(QVN_DEFAULT_SPECIAL_MEMBERS, QVN_DEFAULT_SPECIAL_MEMBERS, QVN_ROW_SKIP_FACTS)

namespace {

#define QVN_EXTENSION_TEXT(key) key,
// The lookup below is by position, so the keys must stand in the order of the format's
// alternatives.
constexpr std::array<std::string_view, SExportFormat::kAlternativeCount> kExtensions = {
    QVN_EXPORT_FORMATS(QVN_EXPORT_FORMAT_KEY, QVN_EXTENSION_TEXT)};
#undef QVN_EXTENSION_TEXT

} // namespace

std::string exportFileExtension(const SExport& entry)
{
    const std::size_t index = entry.format.index();
    return index < kExtensions.size() ? std::string(kExtensions[index]) : std::string();
}

} // namespace qvnx::settings
