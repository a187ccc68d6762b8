#pragma once

// Fixtures of the USD importer tests: stages written as USDA text into a scratch folder,
// the import with its log captured, and the settings the importer reads put back after
// each test.

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "formats/usd/UsdImport.h"
#include "formats/usd/UsdPlugins.h"
#include "settings/RootSettings.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qvnusdtest {

// Collects the three log streams at verbosity 4 while it lives.
class UsdLogCapture {
public:
    UsdLogCapture()
    {
        qvn::setVerbosity(4);
        qvn::setErrorStream(errors);
        qvn::setWarningStream(warnings);
        qvn::setInfoStream(infos);
    }
    ~UsdLogCapture() { qvn::resetLogState(); }
    UsdLogCapture(const UsdLogCapture&) = delete;
    UsdLogCapture& operator=(const UsdLogCapture&) = delete;

    void clear()
    {
        errors.str("");
        warnings.str("");
        infos.str("");
    }

    std::ostringstream errors, warnings, infos;
};

// A scratch folder for stage files, a fresh asset per import and the importer's settings
// restored at the end.
class UsdImportTest : public ::testing::Test {
protected:
    ~UsdImportTest() override
    {
        qvnx::settings::processorSettings().import.USD.purpose.value = savedPurpose;
        qvnx::settings::systemSettings().restrictToSubfolders.value = savedRestriction;
    }

    // Writes a file into the scratch folder (sub-folders made) and gives its path.
    std::string write(const std::string& name, const std::string& contents)
    {
        const std::filesystem::path path = scratch.path() / name;
        std::filesystem::create_directories(path.parent_path());
        qvntest::writeFile(path, contents);
        return path.string();
    }

    // Imports a layer file (or a package for a .usdz name) into a new asset.
    bool import(const std::string& path)
    {
        asset = std::make_unique<qvnx::Asset>();
        const bool isPackage = path.size() > 5 && path.substr(path.size() - 5) == ".usdz";
        return isPackage ? qvnx::importUsdz(path, *asset) : qvnx::importUsd(path, *asset);
    }

    // Writes a USDA text and imports it; the import must succeed.
    void importText(const std::string& text, const std::string& name = "scene.usda")
    {
        ASSERT_TRUE(import(write(name, text))) << log.errors.str();
    }

    const qvnx::Mesh& mesh(std::size_t index) const { return *asset->meshes.at(index); }

    qvntest::ScratchFolder scratch{"qvn-usd-import"};
    UsdLogCapture log;
    std::unique_ptr<qvnx::Asset> asset;
    std::string savedPurpose = qvnx::settings::processorSettings().import.USD.purpose.value;
    bool savedRestriction = qvnx::settings::systemSettings().restrictToSubfolders.value;
};

// The USDA header line, with stage metadata when given.
inline std::string usdaHeader(const std::string& metadata = {})
{
    return metadata.empty() ? "#usda 1.0\n" : "#usda 1.0\n(\n" + metadata + "\n)\n";
}

inline std::vector<std::uint32_t> values(const qvn::UIntVector& vector) { return vector.vector(); }

} // namespace qvnusdtest
