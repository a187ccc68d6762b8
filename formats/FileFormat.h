#pragma once

#include "core/Limits.h"
#include "core/Metrics.h"
#include "core/Result.h"

#include <cstdint>
#include <set>
#include <string>

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
}

// The failure of an import whose reader named a loss (qvn::lossStream) and read on, so
// that every loss was named (code 1, exit 2).
inline constexpr const char* kDamagedImportMessage =
    "Reading file failed: the errors above lose part of the file's content.";

// One file format the program knows: its identity, what it can do, and its read and write
// operations. The registry (formats/FormatRegistry.h) owns one object per format for the
// life of the process; callers hold plain pointers and never copy a format.
class IFileFormat {
public:
    // Format numbers the drivers test.
    static constexpr std::int32_t kObjId = 4;
    static constexpr std::int32_t kUsdId = 8;
    static constexpr std::int32_t kUsdzId = 9;
    static constexpr std::int32_t kCacheId = 12;

    std::int32_t id = 0;
    // Display name, used in messages and in the export report.
    std::string name;
    // Media type written to the export report; may be empty.
    std::string mimeType;
    std::string description;
    // Remark on the level of support.
    std::string note;
    // File-name endings in lower case, each with its leading dot.
    std::set<std::string> extensions;
    // Media types under which the format reads standard input.
    std::set<std::string> stdinMimeTypes;
    bool canRead = false;
    bool canReadStdin = false;
    // The format has a working writer (informational).
    bool canWrite = false;
    // The format stores material alpha modes; without them the import derives them.
    bool carriesAlphaMode = false;
    // The deepest node tree an import of the format accepts.
    std::uint64_t maxNodeDepth = qvn::limits::kMaxNodeDepth;

    IFileFormat() = default;
    IFileFormat(const IFileFormat&) = delete;
    IFileFormat& operator=(const IFileFormat&) = delete;
    virtual ~IFileFormat() = default;

    // Fills the asset from the file.
    virtual qvn::Result read(const std::string& path, Asset& asset) = 0;
    // Fills the asset from standard input.
    virtual qvn::Result readStdin(Asset& asset) = 0;
    // Writes the asset (the export driver's own copy, which the writer may change). basePath
    // is the output folder, "/" and the base file name; extension is the one the caller chose
    // for the export entry.
    virtual qvn::Result write(Asset& asset, const std::string& outputFolder, const std::string& basePath,
                              const std::string& extension, const settings::SExport& entry, qvn::Metrics& metrics) = 0;

    // The import driver: read, then the import post-processing. The metrics node may be empty.
    virtual qvn::Result importFile(const std::string& path, Asset& asset, qvn::Metrics& metrics) = 0;
    virtual qvn::Result importStdin(Asset& asset, qvn::Metrics& metrics) = 0;
};

// The base of every format: the import driver and the import post-processing that every read
// shares, and the refusal to read standard input.
class FileFormatBase : public IFileFormat {
public:
    // Fails with "Format doesn't support reading from stdin.".
    qvn::Result readStdin(Asset& asset) override;

    // read (or readStdin). A failed read is returned unchanged: a reader refuses a file it
    // finds invalid or incomplete, or one of which it lost part, with code 1; a file that
    // cannot be opened fails with code 4. Otherwise postProcessImport, and "Basic consistency
    // checks failed." (code 1) when it returns false. Each reader decides itself whether what
    // it met loses part of the file (a failed read) or nothing (a warning).
    qvn::Result importFile(const std::string& path, Asset& asset, qvn::Metrics& metrics) override;
    qvn::Result importStdin(Asset& asset, qvn::Metrics& metrics) override;

    // Applies the import settings of the processing configuration to a freshly read asset and
    // ends with the mesh consistency check, whose outcome it returns. The cache format's
    // assets are left exactly as read (true). The metrics node goes to the material replacer.
    bool postProcessImport(Asset& asset, qvn::Metrics& metrics);

private:
    // source names the input in messages (a quoted path, or "standard input").
    qvn::Result finishImport(qvn::Result readResult, const std::string& source, Asset& asset, qvn::Metrics& metrics);
};

} // namespace qvnx
