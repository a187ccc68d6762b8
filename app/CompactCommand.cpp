#include "app/CompactCommand.h"

#include "app/AssetStack.h"
#include "app/CompactTargets.h"
#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "formats/ExportDriver.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "image/ktx2/Ktx2EncodingMemo.h"
#include "pipeline/CompactDrivers.h"
#include "pipeline/TargetConversion.h"
#include "settings/ExportEntrySettings.h"
#include "settings/RootSettings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <malloc.h>

namespace qvnx {

namespace {

// The base name of export entry files without a name of their own.
std::string defaultBaseName(const std::string& firstInputFile)
{
    const std::string stem = std::filesystem::path(firstInputFile).stem().string();
    return stem.empty() ? "output" : stem;
}

// The last megabyte target of the list, in bytes; 0 when there is none.
double megabyteLimitBytes(const std::vector<ops::CompactTarget>& targets)
{
    double limit = 0.0;
    for (const ops::CompactTarget& target : targets)
        if (target.kind == ops::TargetKind::kMegabytes)
            limit = target.value * 1024.0 * 1024.0;
    return limit;
}

// The bytes of every regular file under an export entry's folder: what the export wrote.
std::uint64_t writtenBytes(const std::filesystem::path& folder)
{
    std::uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError))
            if (const std::uintmax_t size = it->file_size(sizeError); !sizeError)
                total += size;
    }
    return total;
}

// The file size a megabyte target asks for holds for the glTF family's files, which the
// compaction measures: the files as written are checked, whatever the estimate said.
void warnWhenWrittenFilesMissLimit(const IFileFormat& format, const std::filesystem::path& folder, double limit)
{
    const bool gltfFamily = format.id == 1 || format.id == 2 || format.id == 3;
    if (!gltfFamily || !(limit > 0.0))
        return;
    const std::uint64_t written = writtenBytes(folder);
    if (static_cast<double>(written) > limit)
        warningStream(2) << "Result of " << written << " bytes exceeds the megabyte limit of "
                         << static_cast<std::uint64_t>(limit) << " bytes." << std::endl;
}

} // namespace

qvn::Result MakeCompactCMD::execute(qvn::Metrics& metrics)
{
    if (assetStack.empty())
        return qvn::Result::failure("Unable to compact asset: no asset given.");
    const std::shared_ptr<Asset> source = assetStack.back();
    auto target = std::make_shared<Asset>();

    const settings::SProcessor& processor = settings::processorSettings();
    ops::CompactSettings compactSettings;
    const settings::S3dEdit edit = processor._3dEdit;
    ops::buildCompactSettings(compactSettings, edit, processor.optimize, processor.sceneGraphFlattening,
                              processor.modifier, processor.meshCulling);

    std::vector<ops::CompactTarget> targets = ops::compactTargetList(compactSettings, processor.modifier);

    bool hasFileSizeTarget = false;
    if (qvn::Result valid = validateCompactTargets(compactSettings, targets, hasFileSizeTarget); !valid.ok())
        return valid;
    if (qvn::Result density = applyScreenDensity(*source, targets, compactSettings); !density.ok())
        return density;

    // From here on every block of 1 MiB or more gets a mapping of its own, which goes back to
    // the system when it is freed. By default the allocator raises that threshold to the
    // largest mapped block freed so far (the import frees many), and arrays of up to 32 MiB
    // then come from the shared heap, where the holes they leave stay resident until some
    // later block fits them: the compaction frees and allocates such arrays at every step
    // (whole decimating runs on 2 M triangles peaked 14 to 64 MB higher).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    triangulateForCompaction(*source);

    std::unique_ptr<ConsoleProgressBar> progressBar;
    if (configuredInfoLevel() >= 3)
        progressBar = std::make_unique<ConsoleProgressBar>();
    // The command's progress run: the compaction is its one phase (0 to 100), and it stays
    // open through the exports, whose long steps (texture encoding) keep it alive.
    ProgressListenerWrapper progress(progressBar.get());
    progress.setStageRange(100.0, 1);

    // A file-size run encodes its textures at every measurement, and the export writes those of
    // its last result: with the memo on until the exports are done, each distinct KTX2 encoding
    // runs basisu once, for the compaction and the exports together.
    std::optional<image::ScopedKtx2EncodingMemo> ktx2Memo;
    if (hasFileSizeTarget)
        ktx2Memo.emplace();

    bool resultInTarget = false;
    qvn::Result compacted;
    if (hasFileSizeTarget) {
        compacted = ops::compactToMegabyteTarget(*source, *target, compactSettings, targets, resultInTarget, metrics,
                                                 &progress);
    } else {
        ops::CompactWork work;
        // The exports read the target once the compaction has filled it, and nothing after
        // this command reads the source.
        work.releaseUnreadSource = true;
        compacted = ops::compactToFixedTarget(*source, *target, compactSettings, targets, work, resultInTarget, metrics,
                                              &progress);
    }

    // The exports run whatever the compaction gave; a failed compaction still fails the run.
    Asset& exported = resultInTarget ? *target : *source;
    const auto& entries = processor.export_.value;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const settings::SExport& entry = entries[i];
        const std::string extension = settings::exportFileExtension(entry);
        const std::filesystem::path folder =
            std::filesystem::path(outputFolder_) / (std::to_string(i) + "_" + extension);
        const std::string baseName =
            entry.fileName.value.empty() ? defaultBaseName(firstInputFile_) : entry.fileName.value;
        const std::string fileName = baseName + "." + extension;
        const std::string fullPath = (folder / fileName).string();
        infoStream(3) << "Saving asset to file \"" << fullPath << "\"." << std::endl;
        IFileFormat* format = findFormatByFileName(fileName);
        if (!format)
            return qvn::Result::failure("File format not supported for file with filename \"" + fullPath +
                                        "\", unable to write file.");
        // This is the run's final command: once the last entry is written nothing reads the
        // exported asset's meshes, so that export takes them over instead of copying them.
        const AfterExport after = i + 1 == entries.size() ? AfterExport::kAssetSpent : AfterExport::kAssetRead;
        if (qvn::Result written =
                exportAsset(*format, exported, folder.string(), baseName, extension, entry, metrics, after);
            !written.ok())
            return written;
        if (hasFileSizeTarget)
            warnWhenWrittenFilesMissLimit(*format, folder, megabyteLimitBytes(targets));
    }

    if (compacted.ok())
        assetStack.push_back(target);
    return compacted;
}

} // namespace qvnx
