#pragma once

// Tests that run the Basis Universal encoder program (KTX2 textures) skip, naming what is
// missing, where scripts/setup has not installed it, instead of failing.

#include "image/ktx2/BasisuRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace qvntest {

// Empty when the program the build names is there; else what is missing and who installs it.
inline std::string basisuMissing()
{
    const qvnx::image::BasisuRunner runner;
    if (runner.available())
        return {};
    return "basisu is not installed at " + runner.program() + ": scripts/setup installs it into build/tools/";
}

} // namespace qvntest

// Use in a test body or a fixture's SetUp(): ends the test as skipped when the program is
// missing. A table test whose other rows need no program runs them and skips at the end instead.
#define QVN_SKIP_WITHOUT_BASISU()                                                                                      \
    do {                                                                                                               \
        if (const std::string missing = qvntest::basisuMissing(); !missing.empty())                                    \
            GTEST_SKIP() << missing;                                                                                   \
    } while (false)
