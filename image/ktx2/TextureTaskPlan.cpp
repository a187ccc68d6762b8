/*
 * Gives each texture task its own copy of the options and, when KTX2 tasks are among them, sets
 * the share of the cores for their basisu runs. The KTX2 tasks are counted first, because the
 * share is worked out from their number.
 */
#include "image/ktx2/TextureTaskPlan.h"

#include "image/ktx2/BasisuArguments.h"
#include "image/ktx2/BasisuRunner.h"

namespace qvnx::image {

TextureTaskOptions planTextureTaskOptions(const std::vector<ImageEncoding>& encodings,
                                          const TextureExportOptions& options, int threads)
{
    TextureTaskOptions plan;
    plan.own.assign(encodings.size(), options);
    plan.isKtx.assign(encodings.size(), 0);
    int ktxTasks = 0;
    for (std::size_t i = 0; i < encodings.size(); ++i) {
        if (isKtxEncoding(encodings[i])) {
            plan.isKtx[i] = 1;
            ++ktxTasks;
        }
    }
    if (ktxTasks == 0)
        return plan;
    (void)BasisuRunner().available(); // says once, before the loop, that basisu is missing
    const BasisuConcurrency basisu = basisuConcurrency(ktxTasks, threads);
    BasisuThreadPlan share;
    // The slots are set later by runTextureTasksConcurrently, which owns the RunSlots.
    share.share = basisu.share;
    for (std::size_t i = 0; i < encodings.size(); ++i) {
        if (plan.isKtx[i])
            plan.own[i].basisuThreads = share;
    }
    plan.together = basisu.together;
    return plan;
}

} // namespace qvnx::image
