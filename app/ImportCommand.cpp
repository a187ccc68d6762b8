#include "app/ImportCommand.h"

#include "core/NotBuilt.h"

namespace qvnx {

// Importing needs the format registry and the import driver.
qvn::Result LoadFileCommand::execute(qvn::Metrics&) { return qvn::Result::failure(qvn::notBuiltMessage("Asset import")); }

} // namespace qvnx
