#include "settings/SystemSettings.h"

// The special members of these records, member by member.

namespace qvnx::settings {

QVN_TABLE_SYSTEM(QVN_DEFAULT_SPECIAL_MEMBERS, QVN_DEFAULT_SPECIAL_MEMBERS, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
