#include "settings/ProcessorSettings.h"

// The special members of the root, member by member.

namespace qvnx::settings {

QVN_TABLE_PROCESSOR(QVN_DEFAULT_SPECIAL_MEMBERS, QVN_DEFAULT_SPECIAL_MEMBERS, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
