#include "app/CompactCommand.h"

#include "core/NotBuilt.h"

namespace qvnx {

qvn::Result MakeCompactCMD::execute(qvn::Metrics&) { return qvn::Result::failure(qvn::notBuiltMessage("Compaction")); }

} // namespace qvnx
