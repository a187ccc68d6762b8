#pragma once

#include "core/Log.h"

#include <gtest/gtest.h>

#include <sstream>

// A test fixture that captures the three log streams and restores them afterwards.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setInfoStream(info);
        qvn::setWarningStream(warning);
    }
    void TearDown() override { qvn::resetLogState(); }

    std::ostringstream err;
    std::ostringstream info;
    std::ostringstream warning;
};
