#include "asset/CameraFraming.h"

#include <gtest/gtest.h>

TEST(FramingDistanceTest, FramesTheBox)
{
    const double quarterTurn = 1.5707963267948966;
    auto unit =
        qvnx::framingDistance({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, 1.0, quarterTurn);
    EXPECT_NEAR(unit[0], 0.0, 1e-12);
    EXPECT_NEAR(unit[1], 0.0, 1e-12);
    EXPECT_NEAR(unit[2], 1.01, 1e-12);

    // A wide box seen at aspect 2: the width term (4 / 2 / 2) wins over the height (1 / 2),
    // and the position starts from the box centre.
    auto wide = qvnx::framingDistance({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {4, 1, 2}, 2.0, quarterTurn);
    EXPECT_NEAR(wide[0], 2.0, 1e-12);
    EXPECT_NEAR(wide[1], 0.5, 1e-12);
    EXPECT_NEAR(wide[2], 1.0 + 1.01 * (1.0 + 1.0), 1e-12);
}
