#include "config/SettingsBindings.h"

// The readers of the 3D edit, flattening, culling and modifier records.

namespace qvnx::settings {

QVN_TABLE_EDIT(QVN_DEFINE_RECORD_READER, QVN_DEFINE_CHOICE_READER, QVN_ROW_SKIP_FACTS)
QVN_TABLE_FLATTENING_CULLING_MODIFIER(QVN_DEFINE_RECORD_READER, QVN_DEFINE_CHOICE_READER, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
