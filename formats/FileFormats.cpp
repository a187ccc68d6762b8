/*
 * Connects the format objects to the readers and writers that do the work. Each constructor hands
 * its identity and flags to describe; a supported read calls one importer and a supported write
 * calls one writer, with the full file name built here. Small helpers turn true or false into a
 * result and keep bad input apart from general failure. Several reads also compare the loss count
 * before and after the importer, so that a file read to its end with parts lost still fails.
 */
#include "formats/FileFormats.h"

#include "formats/CacheFile.h"
#include "formats/CadStubs.h"
#include "formats/CtmFormat.h"
#include "formats/FormatServices.h"
#include "formats/StlFormat.h"
#include "formats/X3dFormat.h"
#include "formats/obj/ObjFormat.h"
#include "formats/ply/PlyFormat.h"

#include "core/ReadLosses.h"
#include "formats/FileFormat.h"

#include <functional>
#include <initializer_list>

namespace qvnx {

namespace {

// Fallback texts for entries that report only true or false. PLY and the cache return results of
// their own, and the glTF family keeps the importer's message.
constexpr const char* kReadFailed = "Reading file failed for unknown reason.";
constexpr const char* kWriteFailed = "Writing file failed for unknown reason.";
constexpr const char* kDracoNote = "Velmark supports Draco compression for this format.";

// Capability flags of one format: read, read standard input, write, carries alpha modes.
struct Capabilities {
    // The constructors fill these four flags by position, so reordering them changes every format
    // without a compile error. OBJ's {true, false, true, false} means files are read, standard
    // input is not, writing works and alpha modes are not stored.
    bool read;
    bool readStdin;
    bool write;
    bool alphaMode;
};

// Meant for a freshly built object: the two sets are added to, not replaced. Texts must not be
// null, because they are assigned to std::string; a format with nothing to say passes "".
// maxNodeDepth is not set here, so a format with another limit assigns it in its own constructor.
void describe(IFileFormat& format, std::int32_t id, const char* name, const char* mimeType, const char* description,
              const char* note, std::initializer_list<const char*> extensions,
              std::initializer_list<const char*> stdinMimeTypes, Capabilities capabilities)
{
    format.id = id;
    format.name = name;
    format.mimeType = mimeType;
    format.description = description;
    format.note = note;
    // Endings must be given in lower case with their dot, because the lookup lowers the file name
    // but compares these as they stand.
    format.extensions.insert(extensions.begin(), extensions.end());
    format.stdinMimeTypes.insert(stdinMimeTypes.begin(), stdinMimeTypes.end());
    format.canRead = capabilities.read;
    format.canReadStdin = capabilities.readStdin;
    format.canWrite = capabilities.write;
    format.carriesAlphaMode = capabilities.alphaMode;
}

// A reader that returns false has refused the file as invalid or incomplete (its reasons are
// on the error stream).
qvn::Result readOutcome(bool read)
{
    // A default-built result means success.
    return read ? qvn::Result() : qvn::Result(qvn::Result::kInvalidInput, kReadFailed);
}

// A read that named a loss (qvn::lossStream) and read on lost part of the file.
qvn::Result readCountingLosses(const std::function<qvn::Result()>& read)
{
    // Only the difference matters, so losses named by an earlier import do not fail this one: 3
    // before and 3 after is a success, 3 before and 5 after is a failure.
    const std::uint64_t lossesBefore = qvn::lossCount();
    qvn::Result result = read();
    // A failure of the reader itself goes first and keeps its own code and message; the loss count
    // only turns a success into a failure.
    if (result.ok() && qvn::lossCount() != lossesBefore)
        return qvn::Result(qvn::Result::kInvalidInput, kDamagedImportMessage);
    return result;
}

qvn::Result readCountingLosses(const std::function<bool()>& read)
{
    // Naming the std::function type picks the overload above. The false case becomes a failure
    // before the losses are compared, so it keeps the fallback text even when losses were named
    // too.
    return readCountingLosses(std::function<qvn::Result()>([&] { return readOutcome(read()); }));
}

// A format this build cannot read refuses the command, not the file.
qvn::Result cadStubOutcome(bool read) { return read ? qvn::Result() : qvn::Result::failure(kReadFailed); }

// A failed write is a general failure, not kInvalidInput, which here is kept for files that could
// not be read properly.
qvn::Result writeOutcome(bool written) { return written ? qvn::Result() : qvn::Result::failure(kWriteFailed); }

// The importer's failure behind the format's own prefix; every refusal is invalid input.
qvn::Result gltfOutcome(const qvn::Result& imported, const char* prefix)
{
    // The importer's code is replaced but its text is kept. Since the loss check runs inside this
    // call, a damaged file also gets the prefix: "Failed to load GLTF file: Reading file failed:
    // ...".
    return imported.ok() ? imported : qvn::Result(qvn::Result::kInvalidInput, prefix + imported.messageText());
}

} // namespace

// ---- glTF family ----------------------------------------------------------------------------

FileFormat_GLTF::FileFormat_GLTF()
{
    // With no standard-input media types and no readStdin of its own, this format keeps the
    // refusal inherited from FileFormatBase.
    describe(*this, 2, "GLTF - GL Transmission Format", "model/gltf+json", "Efficient runtime asset delivery format.",
             kDracoNote, {".gltf"}, {}, {true, false, true, true});
}

qvn::Result FileFormat_GLTF::read(const std::string& path, Asset& asset)
{
    // The last importer argument is false for the text form and true for GLB and VRM, which share
    // the binary container.
    return gltfOutcome(
        readCountingLosses(std::function<qvn::Result()>([&] { return gltfIo().importGltf(path, asset, false); })),
        "Failed to load GLTF file: ");
}

qvn::Result FileFormat_GLTF::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                   const std::string&, const settings::SExport& entry, qvn::Metrics& metrics)
{
    // The caller's extension is ignored and the ending is fixed: base path "out/chair" gives
    // "out/chair.gltf". The folder is passed separately as well.
    return writeOutcome(gltfIo().writeGltfFiles(asset, basePath + ".gltf", outputFolder, entry, metrics));
}

FileFormat_GLB::FileFormat_GLB()
{
    // VRM lists the same standard-input media type. The lookup returns the first match in
    // registration order, so GLB must be registered before VRM to receive such streams.
    describe(*this, 1, "GLB", "model/gltf-binary", "GL Transmission Format, binary form with embedded textures.",
             kDracoNote, {".glb"}, {"model/gltf-binary"}, {true, true, true, true});
}

qvn::Result FileFormat_GLB::read(const std::string& path, Asset& asset)
{
    // Standard input also comes through here, with an empty path, and so gets the same loss check
    // and the same message prefix as a file.
    return gltfOutcome(
        readCountingLosses(std::function<qvn::Result()>([&] { return gltfIo().importGltf(path, asset, true); })),
        "Failed to load GLB file: ");
}

// The importer reads standard input for an empty path.
qvn::Result FileFormat_GLB::readStdin(Asset& asset) { return read(std::string(), asset); }

qvn::Result FileFormat_GLB::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string&, const settings::SExport& entry, qvn::Metrics& metrics)
{
    return writeOutcome(gltfIo().writeGlb(asset, basePath + ".glb", outputFolder, entry, metrics));
}

FileFormat_VRM::FileFormat_VRM()
{
    // The empty media type is allowed and simply ends up empty in the export report.
    describe(*this, 3, "VRM", "", "", "", {".vrm"}, {"model/gltf-binary"}, {true, true, true, true});
}

qvn::Result FileFormat_VRM::read(const std::string& path, Asset& asset)
{
    return gltfOutcome(
        readCountingLosses(std::function<qvn::Result()>([&] { return gltfIo().importGltf(path, asset, true); })),
        "Failed to load VRM file: ");
}

qvn::Result FileFormat_VRM::readStdin(Asset& asset) { return read(std::string(), asset); }

qvn::Result FileFormat_VRM::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string&, const settings::SExport& entry, qvn::Metrics& metrics)
{
    // This failure has a shorter text than kWriteFailed, so switching to writeOutcome would change
    // the message the user sees.
    if (gltfIo().writeVrm(asset, basePath + ".vrm", outputFolder, entry, metrics))
        return {};
    return qvn::Result::failure("Writing file failed.");
}

// ---- Simple mesh formats ----------------------------------------------------------------------

FileFormat_OBJ::FileFormat_OBJ()
{
    // The id comes from the shared constant because the export treats OBJ differently by number:
    // it is the format whose copy keeps its polygon grouping.
    describe(*this, kObjId, "Wavefront OBJ", "text/plain", "Simple indexed mesh data format.",
             "There are many unofficial modifications of this standard, some of them unsupported.", {".obj"}, {},
             {true, false, true, false});
}

qvn::Result FileFormat_OBJ::read(const std::string& path, Asset& asset)
{
    // importObj can name a loss, read on and still return true; the count turns that into the
    // damaged-import failure.
    return readCountingLosses(std::function<bool()>([&] { return importObj(path, asset); }));
}

qvn::Result FileFormat_OBJ::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string&, const settings::SExport& entry, qvn::Metrics&)
{
    return writeOutcome(writeObj(asset, basePath + ".obj", outputFolder, entry));
}

FileFormat_PLY::FileFormat_PLY()
{
    describe(*this, 5, "PLY - Polygon File Format", "text/plain", "A.k.a. Stanford Triangle Format.",
             "Support both binary and text.", {".ply"}, {}, {true, false, true, false});
}

// readPlyFile already gives a complete result, which is returned as it is; neither the loss check
// nor the fallback text is added here.
qvn::Result FileFormat_PLY::read(const std::string& path, Asset& asset) { return readPlyFile(path, asset); }

qvn::Result FileFormat_PLY::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string&, const settings::SExport& entry, qvn::Metrics&)
{
    return writeOutcome(writePly(asset, basePath + ".ply", outputFolder, entry));
}

FileFormat_STL::FileFormat_STL()
{
    describe(*this, 7, "STL", "model/stl", "Common basic CAD interchange format.",
             "Support both binary and text for import, only binary for export.", {".stl"}, {},
             {true, false, true, false});
}

qvn::Result FileFormat_STL::read(const std::string& path, Asset& asset)
{
    return readCountingLosses(std::function<bool()>([&] { return importStl(path, asset); }));
}

qvn::Result FileFormat_STL::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string&, const settings::SExport& entry, qvn::Metrics&)
{
    return writeOutcome(writeStl(asset, basePath + ".stl", outputFolder, entry));
}

FileFormat_CTM::FileFormat_CTM()
{
    describe(*this, 6, "OpenCTM", "", "Compact triangle mesh format.", "Export limited by format.", {".ctm"}, {},
             {true, false, true, false});
}

qvn::Result FileFormat_CTM::read(const std::string& path, Asset& asset)
{
    return readCountingLosses(std::function<bool()>([&] { return importCtm(path, asset); }));
}

qvn::Result FileFormat_CTM::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string&, const settings::SExport& entry, qvn::Metrics&)
{
    return writeOutcome(writeCtm(asset, basePath + ".ctm", outputFolder, entry, 1, 1));
}

// ---- USD and FBX --------------------------------------------------------------------------------

FileFormat_USDZ::FileFormat_USDZ()
{
    describe(*this, kUsdzId, "USDZ - Universal Scene Description (Zip)", "model/vnd.usdz+zip",
             "PBR ready mesh and scene format, popular for Augmented Reality on Apple devices.", "Import experimental.",
             {".usdz"}, {}, {true, false, true, true});
    // A USD file holds its nodes below a root prim, with meshes in prims of their own.
    maxNodeDepth = qvn::limits::kMaxWrappedNodeDepth;
}

qvn::Result FileFormat_USDZ::read(const std::string& path, Asset& asset)
{
    // The importer's true or false alone decides the outcome; the loss count is not compared,
    // unlike in the glTF and OBJ reads.
    return readOutcome(usdIo().importUsdz(path, asset));
}

qvn::Result FileFormat_USDZ::write(Asset& asset, const std::string&, const std::string& basePath, const std::string&,
                                   const settings::SExport& entry, qvn::Metrics&)
{
    return writeOutcome(usdIo().writeUsdz(asset, basePath + ".usdz", entry));
}

FileFormat_USD::FileFormat_USD()
{
    // All three endings lead to this one format, and the media type stays the same whichever form
    // is written.
    describe(*this, kUsdId, "USD - Universal Scene Description", "model/vnd.usda", "Scalable scene description format.",
             "Import experimental.", {".usd", ".usda", ".usdc"}, {}, {true, false, true, true});
    maxNodeDepth = qvn::limits::kMaxWrappedNodeDepth;
}

qvn::Result FileFormat_USD::read(const std::string& path, Asset& asset)
{
    return readOutcome(usdIo().importUsd(path, asset));
}

// "usda" is the text form; "usd" and "usdc" are written binary.
qvn::Result FileFormat_USD::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string& extension, const settings::SExport& entry, qvn::Metrics&)
{
    // The extension must arrive without its dot. "usda" gives "chair.usda" as text and "usdc"
    // gives "chair.usdc" as binary, whereas ".usda" would give "chair..usda" and, being unequal to
    // "usda", the binary form.
    return writeOutcome(
        usdIo().writeUsd(asset, basePath + "." + extension, outputFolder, extension != "usda", entry, nullptr));
}

FileFormat_FBX::FileFormat_FBX()
{
    describe(*this, 10, "FBX", "application/octet-stream", "Interoperability format.",
             "Import only. Partial support for materials.", {".fbx"}, {}, {true, false, true, true});
}

// The FBX reader refuses a file it finds invalid or incomplete, or one of which it dropped
// part with an error line, as invalid input.
qvn::Result FileFormat_FBX::read(const std::string& path, Asset& asset)
{
    return readOutcome(fbxIo().importFbx(path, asset));
}

qvn::Result FileFormat_FBX::write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                                  const std::string&, const settings::SExport& entry, qvn::Metrics&)
{
    return writeOutcome(fbxIo().writeFbx(asset, basePath + ".fbx", outputFolder, entry));
}

// ---- X3D and the cache ------------------------------------------------------------------------

FileFormat_X3D::FileFormat_X3D()
{
    // Reading is flagged off, but the ending is still registered, so a lookup by file name finds
    // this format and the read can answer with its own message.
    describe(*this, 11, "X3D - Extensible 3D", "model/x3d+xml", "Declarative 3D computer graphics.",
             "Limited export only.", {".x3d"}, {}, {false, false, true, false});
}

qvn::Result FileFormat_X3D::read(const std::string&, Asset&)
{
    return qvn::Result::failure("Reading X3D files is not supported.");
}

qvn::Result FileFormat_X3D::write(Asset& asset, const std::string&, const std::string& basePath, const std::string&,
                                  const settings::SExport&, qvn::Metrics&)
{
    // The writer takes only the asset and the file name, so the export entry's settings do not
    // reach it.
    return writeOutcome(writeX3d(asset, basePath + ".x3d"));
}

FileFormat_QVNCache::FileFormat_QVNCache()
{
    describe(*this, kCacheId, "QVNCache", "application/octet-stream", "Serializes a Quorvane asset to a cache file.",
             "No backwards- or cross-device compatibility guaranteed.", {".qvncache"}, {}, {true, false, true, true});
    // A cache holds whatever an import gave.
    maxNodeDepth = qvn::limits::kMaxWrappedNodeDepth;
}

// Loading and saving both return the cache code's own result, so its codes and messages reach the
// caller unchanged.
qvn::Result FileFormat_QVNCache::read(const std::string& path, Asset& asset) { return loadCacheFile(path, asset); }

// The file is always named base path + ".qvncache", whatever extension the caller chose.
qvn::Result FileFormat_QVNCache::write(Asset& asset, const std::string&, const std::string& basePath,
                                       const std::string&, const settings::SExport&, qvn::Metrics&)
{
    return saveCacheFile(asset, basePath + ".qvncache");
}

// ---- CAD formats --------------------------------------------------------------------------------

FileFormat_STEP::FileFormat_STEP()
{
    describe(*this, 13, "STEP", "application/STEP", "CAD data exchange format (ISO 10303-21).", "Import only.",
             {".step", ".stp"}, {}, {true, false, false, false});
}

// The stub gets only the format's name; the path is not opened and the asset stays as it was.
qvn::Result FileFormat_STEP::read(const std::string&, Asset&) { return cadStubOutcome(importCadStub("STEP")); }

qvn::Result FileFormat_STEP::write(Asset&, const std::string&, const std::string&, const std::string&,
                                   const settings::SExport&, qvn::Metrics&)
{
    // write is pure virtual in the interface, so even an import-only format must define it, or the
    // registry could not create the object. It fails before any file is made.
    return qvn::Result::failure("Writing STEP files is not supported.");
}

FileFormat_IGES::FileFormat_IGES()
{
    describe(*this, 14, "Initial Graphics Exchange Specification (IGES)", "application/iges",
             "CAD data exchange format.", "Import only.", {".iges", ".igs"}, {}, {true, false, false, false});
}

// A false from the stub becomes a general failure, so a script does not mistake it for a damaged
// file.
qvn::Result FileFormat_IGES::read(const std::string&, Asset&) { return cadStubOutcome(importCadStub("IGES")); }

qvn::Result FileFormat_IGES::write(Asset&, const std::string&, const std::string&, const std::string&,
                                   const settings::SExport&, qvn::Metrics&)
{
    return qvn::Result::failure("Writing IGES files is not supported.");
}

FileFormat_JT::FileFormat_JT()
{
    describe(*this, 15, "JT (Jupiter Tessellation)", "model/jt", "CAD data exchange format.", "Import only.", {".jt"},
             {}, {true, false, false, false});
}

qvn::Result FileFormat_JT::read(const std::string&, Asset&) { return cadStubOutcome(importCadStub("JT")); }

qvn::Result FileFormat_JT::write(Asset&, const std::string&, const std::string&, const std::string&,
                                 const settings::SExport&, qvn::Metrics&)
{
    // As with STEP and IGES, the refusal ignores its arguments and leaves the metrics node
    // unchanged.
    return qvn::Result::failure("Writing JT files is not supported.");
}

} // namespace qvnx
