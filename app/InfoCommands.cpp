#include "app/InfoCommands.h"

#include "core/NotBuilt.h"

namespace qvnx {

qvn::Result WriteInfoCommand::execute(qvn::Metrics&)
{
    return qvn::Result::failure(qvn::notBuiltMessage("The asset information file"));
}

qvn::Result PrintInfoCommand::execute(qvn::Metrics&)
{
    return qvn::Result::failure(qvn::notBuiltMessage("The asset information listing"));
}

} // namespace qvnx
