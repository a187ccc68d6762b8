#pragma once

#include "core/Log.h"

#include <sstream>

namespace qvntest {

// Sends the error, warning and info streams into texts for its lifetime.
class LogCapture {
public:
    LogCapture()
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setWarningStream(warn);
        qvn::setInfoStream(info);
    }
    ~LogCapture() { qvn::resetLogState(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::ostringstream err;
    std::ostringstream warn;
    std::ostringstream info;
};

} // namespace qvntest
