#include "settings/EditSettings.h"

// The special members of these records and choices, member by member.

namespace qvnx::settings {

QVN_TABLE_EDIT(QVN_DEFAULT_SPECIAL_MEMBERS, QVN_DEFAULT_SPECIAL_MEMBERS, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
