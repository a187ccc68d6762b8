// Writes the configuration reference page: to the named file, or to standard output.
//   qvn_configuration_reference [docs/configuration.md]

#include "tests/docs/reference/ConfigurationReference.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    const std::string page = qvntest::configurationReference();
    if (argc < 2) {
        std::cout << page;
        return std::cout ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
        std::cerr << "Cannot write \"" << argv[1] << "\"." << std::endl;
        return 1;
    }
    return 0;
}
