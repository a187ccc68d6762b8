/*
 * Each root is a function-local static, so simultaneous first calls from several threads still
 * construct it once.
 */
#include "settings/RootSettings.h"

namespace qvnx::settings {

SProcessor& processorSettings()
{
    static SProcessor root;
    return root;
}

SRenderer& rendererSettings()
{
    static SRenderer root;
    return root;
}

SSystem& systemSettings()
{
    static SSystem root;
    return root;
}

} // namespace qvnx::settings
