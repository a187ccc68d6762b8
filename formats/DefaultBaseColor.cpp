/*
 * Turns the setting's text into an RGBA colour, falling back to white unless exactly three numbers
 * parse.
 */
#include "formats/DefaultBaseColor.h"

#include "core/Log.h"
#include "core/SettingsAccess.h"
#include "settings/ParameterStore.h"

#include <sstream>

namespace qvnx {

void parseDefaultBaseColor(double color[4])
{
    std::istringstream in(parameters::stringParameter(parameters::kStringDefaultBaseColor).value);
    double values[3] = {1.0, 1.0, 1.0};
    int count = 0;
    double value = 0.0;
    while (in >> value) {
        if (count < 3)
            values[count] = value;
        // Counting runs past three so that surplus numbers are noticed: "1 0 0 1" gives 4 and is
        // refused.
        ++count;
    }
    if (count != 3) {
        errorStream(1) << "Given setting for default base color must be a whitespace-separated string with three "
                          "values (parsed "
                       << count << "). Falling back to white." << std::endl;
        // A short list such as "0.5 0.2" has already overwritten two values.
        values[0] = values[1] = values[2] = 1.0;
    }
    color[0] = values[0];
    color[1] = values[1];
    color[2] = values[2];
    color[3] = 1.0;
}

} // namespace qvnx
