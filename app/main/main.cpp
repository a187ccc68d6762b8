#include "app/Program.h"
#include "app/ProgramServices.h"
#include "core/LargeStack.h"
#include "core/Limits.h"

#include <string>
#include <vector>

// Installs every service implementation this build has, then runs the program on a thread
// whose stack holds the deepest node tree the readers accept (see kNodeWalkStackBytes). The
// configuration is applied on that thread too, so the thread-count settings it makes hold
// where the commands run.
int main(int argc, char** argv)
{
    qvnx::installProgramServices();
    const std::vector<std::string> arguments(argv, argv + argc);
    return qvn::runWithStack(qvn::limits::kNodeWalkStackBytes, [&arguments] { return qvnx::runProgram(arguments); });
}
