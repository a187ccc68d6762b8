#include "app/Banner.h"
#include "core/Log.h"

#include <cstring>
#include <string>

// Until the command line is built, qvne answers --help with its banner and usage and
// refuses every other request.
int main(int argc, char** argv)
{
    qvnx::printBanner(infoStream(3));
    const std::string program = argc > 0 ? argv[0] : "qvne";
    bool help = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            help = true;
    if (help && argc == 2) {
        infoStream(3) << "Usage: " << program << " -i <input-file> {[command]}" << std::endl;
        return 0;
    }
    errorStream(1) << "The command line is not built yet." << std::endl;
    return 1;
}
