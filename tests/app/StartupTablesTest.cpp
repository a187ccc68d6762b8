/*
 * Pins the default configuration file name to its exact spelling.
 */
#include "app/StartupTables.h"

#include <gtest/gtest.h>

TEST(StartupTablesTest, DefaultConfigFileName) { EXPECT_STREQ(qvnx::defaultConfigFileName, "qvn_config.json"); }
