#include "formats/FormatServices.h"

#include "core/NotBuilt.h"

namespace {

class NotBuiltGltfIo : public qvnx::IGltfIo {
public:
    qvn::Result importGltf(const std::string&, qvnx::Asset&, bool) override
    {
        return qvn::reportNotBuilt("glTF reading");
    }
    bool writeGltfFiles(qvnx::Asset&, const std::string&, const std::string&, const qvnx::settings::SExport&,
                        qvn::Metrics&) override
    {
        return notBuiltWrite();
    }
    bool writeGlb(qvnx::Asset&, const std::string&, const std::string&, const qvnx::settings::SExport&,
                  qvn::Metrics&) override
    {
        return notBuiltWrite();
    }
    bool writeVrm(qvnx::Asset&, const std::string&, const std::string&, const qvnx::settings::SExport&,
                  qvn::Metrics&) override
    {
        return notBuiltWrite();
    }

private:
    static bool notBuiltWrite()
    {
        qvn::reportNotBuilt("glTF writing");
        return false;
    }
};

class NotBuiltFbxIo : public qvnx::IFbxIo {
public:
    bool importFbx(const std::string&, qvnx::Asset&) override
    {
        qvn::reportNotBuilt("FBX reading");
        return false;
    }
    bool writeFbx(qvnx::Asset&, const std::string&, const std::string&, const qvnx::settings::SExport&) override
    {
        qvn::reportNotBuilt("FBX writing");
        return false;
    }
};

class NotBuiltUsdIo : public qvnx::IUsdIo {
public:
    bool importUsd(const std::string&, qvnx::Asset&) override
    {
        qvn::reportNotBuilt("USD reading");
        return false;
    }
    bool importUsdz(const std::string&, qvnx::Asset&) override
    {
        qvn::reportNotBuilt("USDZ reading");
        return false;
    }
    bool writeUsd(qvnx::Asset&, const std::string&, const std::string&, bool, const qvnx::settings::SExport&,
                  qvnx::UsdPackageFiles*) override
    {
        qvn::reportNotBuilt("USD writing");
        return false;
    }
    bool writeUsdz(qvnx::Asset&, const std::string&, const qvnx::settings::SExport&) override
    {
        qvn::reportNotBuilt("USDZ writing");
        return false;
    }
};

// Reached only when a materialReplacer is configured; replacing nothing would silently hand
// on the original materials, so the run stops.
class NotBuiltImportMaterialEdits : public qvnx::IImportMaterialEdits {
public:
    void replaceMaterials(qvnx::Asset&, const qvnx::settings::SMaterialReplacer&, qvn::Metrics&) override
    {
        qvn::throwNotBuilt("The material replacer");
    }
};

} // namespace

namespace qvnx {

std::uint64_t IGltfIo::estimateGltfExportSize(const Asset&, SlotTextureBytes&, const image::TextureExportOptions&,
                                              const settings::SGltfExport&, bool)
{
    qvn::throwNotBuilt("The glTF export size estimate");
}

} // namespace qvnx

namespace qvn {

template <>
std::shared_ptr<qvnx::IGltfIo> makeNotBuiltService<qvnx::IGltfIo>()
{
    return std::make_shared<NotBuiltGltfIo>();
}

template <>
std::shared_ptr<qvnx::IFbxIo> makeNotBuiltService<qvnx::IFbxIo>()
{
    return std::make_shared<NotBuiltFbxIo>();
}

template <>
std::shared_ptr<qvnx::IUsdIo> makeNotBuiltService<qvnx::IUsdIo>()
{
    return std::make_shared<NotBuiltUsdIo>();
}

template <>
std::shared_ptr<qvnx::IImportMaterialEdits> makeNotBuiltService<qvnx::IImportMaterialEdits>()
{
    return std::make_shared<NotBuiltImportMaterialEdits>();
}

} // namespace qvn
