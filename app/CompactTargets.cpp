#include "app/CompactTargets.h"

#include "asset/Asset.h"
#include "core/Log.h"

#include <cmath>

namespace qvnx {

qvn::Result validateCompactTargets(const ops::CompactSettings& settings, const std::vector<ops::CompactTarget>& targets,
                                   bool& hasFileSizeTarget)
{
    hasFileSizeTarget = false;
    if (targets.empty() || targets.size() > 3)
        return qvn::Result::failure("Compact requires at least one target and at most two optional constraints.");
    int counts = 0;
    int constraints = 0;
    int fileSizes = 0;
    for (const auto& target : targets) {
        switch (target.kind) {
        case ops::TargetKind::kVertices:
        case ops::TargetKind::kFaces: ++counts; break;
        case ops::TargetKind::kDeviation:
        case ops::TargetKind::kScreenPixels: ++constraints; break;
        case ops::TargetKind::kMegabytes:
            ++fileSizes;
            hasFileSizeTarget = true;
            break;
        case ops::TargetKind::kNone: break;
        }
    }
    if (counts >= 2)
        return qvn::Result::failure("Compact accepts at most one vertex/face target.");
    if (constraints >= 2)
        return qvn::Result::failure("Compact accepts at most one deviation/screensize target.");
    if (settings.remesh && constraints > 0)
        warningStream(2) << "Remeshing is not compatible with ScreenSize/Deviation, may produce wrong results."
                         << std::endl;
    if (fileSizes >= 2)
        return qvn::Result::failure("Compact accepts at most one filesize target.");
    return {};
}

qvn::Result applyScreenDensity(const Asset& source, const std::vector<ops::CompactTarget>& targets,
                               ops::CompactSettings& settings)
{
    const ops::CompactTarget* screen = nullptr;
    for (const auto& target : targets)
        if (target.kind == ops::TargetKind::kScreenPixels)
            screen = &target;
    if (!screen)
        return {};
    BoundingBox box;
    source.computeBoundingBox(box);
    const double longestSide = box.maxExtent();
    if (!std::isfinite(longestSide) || !(longestSide > 0.0))
        return qvn::Result::failure(
            "A screen-size target needs an asset with extent; the asset's bounding box is empty.");
    settings.pixelsPerUnitLength = screen->value / longestSide;
    return {};
}

void triangulateForCompaction(Asset& asset)
{
    bool warned = false;
    for (const auto& mesh : asset.meshes) {
        if (!mesh)
            continue;
        if (mesh->primitiveKind != 0 && !warned) {
            warningStream(2) << "Compact does not support non-triangular meshes. Meshes will be triangulated."
                             << std::endl;
            warned = true;
        }
        mesh->primitiveKind = 0;
        mesh->polygonIds.clear();
    }
}

} // namespace qvnx
