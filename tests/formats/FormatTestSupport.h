#pragma once

// Shared pieces of the format tests: the processing settings restored after each test, a
// format that records what the drivers hand it, and small hand-built assets.

#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "settings/RootSettings.h"
#include "tests/app/LogCapture.h"
#include "tests/settings/DefaultProfile.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace formats_test {

// Captured log streams, a settings access answering from fields, the flat parameter store's
// default profile, and the processing settings put back as they were after the test.
class FormatTest : public ::testing::Test {
protected:
    FormatTest()
    {
        qvnx::initFileFormats();
        parametertest::ensureDefaultProfile();
    }
    ~FormatTest() override { qvnx::settings::processorSettings() = savedProcessing; }

    qvnx::settings::SProcessor& processing() { return qvnx::settings::processorSettings(); }

    qvntest::LogCapture log;
    std::shared_ptr<qvntest::FakeSettingsAccess> settings = std::make_shared<qvntest::FakeSettingsAccess>();
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsGuard{settings};
    qvn::Metrics metrics = qvn::Metrics::create();

private:
    qvnx::settings::SProcessor savedProcessing = qvnx::settings::processorSettings();
};

// One write call as the format received it.
struct WriteCall {
    std::string outputFolder;
    std::string basePath;
    std::string extension;
    // A shallow copy of the asset handed to write: it shares the written copy's meshes and
    // material groups, so they can be inspected after the driver has dropped its copy.
    std::shared_ptr<qvnx::Asset> asset;
};

// A format of any id that fills the asset with a prepared one on read and records its
// write calls.
class RecordingFormat : public qvnx::FileFormatBase {
public:
    explicit RecordingFormat(std::int32_t formatId, bool alphaModes = true)
    {
        id = formatId;
        name = "Recording " + std::to_string(formatId);
        mimeType = "model/x-recording";
        extensions = {".rec"};
        canRead = true;
        canWrite = true;
        carriesAlphaMode = alphaModes;
    }

    qvn::Result read(const std::string& path, qvnx::Asset& asset) override
    {
        readPaths.push_back(path);
        if (fill)
            fill(asset);
        return readResult;
    }
    qvn::Result write(qvnx::Asset& asset, const std::string& outputFolder, const std::string& basePath,
                      const std::string& extension, const qvnx::settings::SExport&, qvn::Metrics&) override
    {
        auto received = std::make_shared<qvnx::Asset>();
        *received = asset;
        writes.push_back({outputFolder, basePath, extension, received});
        return writeResult;
    }

    std::function<void(qvnx::Asset&)> fill;
    qvn::Result readResult;
    qvn::Result writeResult;
    std::vector<std::string> readPaths;
    std::vector<WriteCall> writes;
};

// A group holding one new material of the kind, active.
inline std::shared_ptr<qvnmat::MaterialGroup> groupOf(int kind)
{
    return std::make_shared<qvnmat::MaterialGroup>(qvnmat::createMaterial(kind));
}

inline qvnmat::SlotMaterial& activeOf(const qvnx::Asset& asset, std::size_t group)
{
    return *qvnmat::activeSlotMaterial(asset.materialGroups.at(group));
}

// A mesh of the triangles over the positions, on material 0.
inline std::shared_ptr<qvnx::Mesh> meshOf(std::initializer_list<double> positions,
                                          std::initializer_list<std::uint32_t> indices)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = positions;
    mesh->positionIndices.vector() = indices;
    mesh->setMaterial(0);
    return mesh;
}

// One triangle in the z = 0 plane.
inline std::shared_ptr<qvnx::Mesh> triangleMesh() { return meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}); }

// Adds a node instancing each mesh under the root.
inline void instanceAll(qvnx::Asset& asset)
{
    for (std::size_t i = 0; i < asset.meshes.size(); ++i) {
        qvnx::Node node;
        node.mesh = static_cast<std::int32_t>(i);
        asset.rootNode.children.push_back(node);
    }
}

} // namespace formats_test
