#include "app/Program.h"
#include "app/ProgramServices.h"

#include <string>
#include <vector>

// Installs every service implementation this build has, then runs the program.
int main(int argc, char** argv)
{
    qvnx::installProgramServices();
    return qvnx::runProgram(std::vector<std::string>(argv, argv + argc));
}
