#include "image/GammaTable.h"

#include <gtest/gtest.h>

namespace {

// The program builds the gamma table at start-up, before any sRGB image is filtered; the
// tests do the same before the first test runs.
class GammaTableEnvironment : public ::testing::Environment {
public:
    void SetUp() override { qvnx::image::buildGammaDecodeTable(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new GammaTableEnvironment);

} // namespace
