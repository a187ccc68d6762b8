#pragma once

// The settings the glTF benchmarks run with: a settings access that answers from fields, and
// the flat parameter store's default profile (its default base colour is white).

#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "tests/settings/DefaultProfile.h"
#include "tests/support/FakeSettingsAccess.h"

#include <memory>

namespace qvnbench {

// Installs the settings once per process.
inline void installGltfBenchSettings()
{
    static const bool installed = [] {
        qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvntest::FakeSettingsAccess>());
        parametertest::ensureDefaultProfile();
        return true;
    }();
    (void)installed;
}

} // namespace qvnbench
