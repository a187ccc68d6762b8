#pragma once

#include "formats/FileFormat.h"

// The fifteen file formats of the registry. Each constructor sets the format's identity and
// flags; each read or write calls one reader or writer entry and turns its outcome into a
// result. A reader or writer that returns false has written its details to the error stream;
// the format adds "Reading file failed for unknown reason." or "Writing file failed for
// unknown reason.". Exceptions of the entries pass through.

namespace qvnx {

#define QVN_DECLARE_FILE_FORMAT(Class, ...)                                                                            \
    class Class final : public FileFormatBase {                                                                        \
    public:                                                                                                            \
        Class();                                                                                                       \
        qvn::Result read(const std::string& path, Asset& asset) override;                                              \
        qvn::Result write(Asset& asset, const std::string& outputFolder, const std::string& basePath,                  \
                          const std::string& extension, const settings::SExport& entry,                                \
                          qvn::Metrics& metrics) override;                                                             \
        __VA_ARGS__                                                                                                    \
    };

// Standard input is read as a GLB stream.
#define QVN_READS_STDIN qvn::Result readStdin(Asset& asset) override;

// glTF 2.0 text files, through the glTF importer and writer.
QVN_DECLARE_FILE_FORMAT(FileFormat_GLTF)
QVN_DECLARE_FILE_FORMAT(FileFormat_GLB, QVN_READS_STDIN)
// VRM 0.x in a GLB container.
QVN_DECLARE_FILE_FORMAT(FileFormat_VRM, QVN_READS_STDIN)
QVN_DECLARE_FILE_FORMAT(FileFormat_OBJ)
QVN_DECLARE_FILE_FORMAT(FileFormat_PLY)
QVN_DECLARE_FILE_FORMAT(FileFormat_STL)
QVN_DECLARE_FILE_FORMAT(FileFormat_CTM)
QVN_DECLARE_FILE_FORMAT(FileFormat_USDZ)
// ".usd", ".usda" and ".usdc": the write keeps the caller's extension.
QVN_DECLARE_FILE_FORMAT(FileFormat_USD)
QVN_DECLARE_FILE_FORMAT(FileFormat_FBX)
// Written only; reading always fails without touching the file.
QVN_DECLARE_FILE_FORMAT(FileFormat_X3D)
// The program's own binary cache of an asset.
QVN_DECLARE_FILE_FORMAT(FileFormat_QVNCache)
// The CAD formats: no reader in this build, and never written.
QVN_DECLARE_FILE_FORMAT(FileFormat_STEP)
QVN_DECLARE_FILE_FORMAT(FileFormat_IGES)
QVN_DECLARE_FILE_FORMAT(FileFormat_JT)

#undef QVN_READS_STDIN
#undef QVN_DECLARE_FILE_FORMAT

} // namespace qvnx
