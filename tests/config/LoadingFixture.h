#pragma once

#include "config/SettingsAccess.h"
#include "core/Log.h"
#include "core/Services.h"
#include "settings/RootSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace loadingtest {

// Captures the error and info sinks, installs the settings access, and puts the three
// process-wide roots and the log state back afterwards.
class LoadingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setInfoStream(info);
    }

    void TearDown() override
    {
        qvnx::settings::processorSettings() = savedProcessor_;
        qvnx::settings::rendererSettings() = savedRenderer_;
        qvnx::settings::systemSettings() = savedSystem_;
        qvn::resetLogState();
    }

    // The lines written to the error sink.
    std::vector<std::string> errorLines() const { return linesOf(err.str()); }

    static std::vector<std::string> linesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::ostringstream err;
    std::ostringstream info;

private:
    qvn::Service<qvnx::ISettingsAccess>::Guard access_{std::make_shared<qvnx::settings::SettingsAccess>()};
    qvnx::settings::SProcessor savedProcessor_ = qvnx::settings::processorSettings();
    qvnx::settings::SRenderer savedRenderer_ = qvnx::settings::rendererSettings();
    qvnx::settings::SSystem savedSystem_ = qvnx::settings::systemSettings();
};

} // namespace loadingtest
