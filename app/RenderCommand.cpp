#include "app/RenderCommand.h"

#include "core/NotBuilt.h"

namespace qvnx {

qvn::Result RenderCommand::execute(qvn::Metrics&) { return qvn::Result::failure(qvn::notBuiltMessage("Rendering")); }

} // namespace qvnx
