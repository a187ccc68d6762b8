#pragma once

#include "settings/ParameterStore.h"

namespace parametertest {

// Builds the store's default profile once per test process, as `main` does at start-up.
inline void ensureDefaultProfile()
{
    if (qvnx::parameters::parameterStore().profiles.empty())
        qvnx::parameters::buildDefaultProfile();
}

} // namespace parametertest
