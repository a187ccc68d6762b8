#include "settings/RendererSettings.h"

// The special members of these records and choices, member by member.

namespace qvnx::settings {

QVN_TABLE_RENDERER(QVN_DEFAULT_SPECIAL_MEMBERS, QVN_DEFAULT_SPECIAL_MEMBERS, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
