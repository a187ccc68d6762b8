#pragma once

// Writing a scene: the writer registry (index 0 the native binary writer, index 1 ASCII), the
// file version and the export with optional embedding of texture files.

#include "core/Result.h"
#include "formats/fbx/sdk/FbxDocument.h"

#include <string>
#include <vector>

namespace qvnfbx {

class IOSettings;
class Scene;

int writerCount();
bool isFbxWriter(int index);
// "FBX binary (*.fbx)", "FBX ascii (*.fbx)"; empty for another index.
std::string writerDescription(int index);

// The document of a scene; with embed, every file texture's file is read and stored as its
// Video's "Content" and only the base name is kept as its file names. A failure names a
// texture file that cannot be read.
qvn::Result documentFromScene(const Scene& scene, bool embed, Document& out);

class Exporter {
public:
    // writerFormat -1 picks binary. False with statusText() for an unknown writer.
    bool initialize(const std::string& path, int writerFormat = -1, IOSettings* settings = nullptr);
    // "FBX201900", "FBX201800", "FBX201600", "FBX201400".
    static std::vector<std::string> writableVersions();
    // Accepts "FBX201900" (written as 7700); refuses the others.
    bool setFileExportVersion(const std::string& version);
    bool exportScene(const Scene& scene);
    const std::string& statusText() const { return status_; }

private:
    std::string path_;
    std::string status_;
    Encoding encoding_ = Encoding::Binary;
    IOSettings* settings_ = nullptr;
    bool initialized_ = false;
};

} // namespace qvnfbx
