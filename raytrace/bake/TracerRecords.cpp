/*
 * Provides the small helpers behind the shared bake records: averaging running sums, classifying
 * map kinds, and resolving each material's texture once so that sampling needs only an index.
 */
#include "raytrace/bake/TracerRecords.h"

namespace qvn {

Sample meanOfSamples(const SampleList& list)
{
    Sample sum = list.sum;
    if (list.empty())
        return sum;
    const double count = double(list.size());
    for (double& v : sum)
        if (v != 0.0)
            v /= count;
    return sum;
}

bool isTangentNormalKind(std::int32_t kind)
{
    return kind == BakeTangentFromObjectNormals || kind == BakeTangentFromTangentNormals ||
           kind == BakeTangentFromGeometry;
}

bool isVectorKind(std::int32_t kind) { return kind >= BakeObjectFromObjectNormals && kind <= BakeObjectFromGeometry; }

void buildTextureTable(BakeSlotSampler& sampler)
{
    sampler.textureTable.clear();
    if (sampler.sources == nullptr)
        return;
    sampler.textureTable.assign(sampler.sources->size(), nullptr);
    for (std::size_t id = 0; id < sampler.sources->size(); ++id) {
        // The key needs both pixels and id, because two materials may share an image. A missing
        // entry stays null, and find adds nothing to the map.
        const auto found = sampler.textures.find({sampler.sources->at(id)->image.data.get(), id});
        if (found != sampler.textures.end())
            sampler.textureTable[id] = found->second.get();
    }
}

} // namespace qvn
