/*
 * Collects one attribute view per chosen mesh and the placements that the root node's walk yields
 * for those meshes. The views come first, because their positions in the output are the numbers
 * that the placements' mesh indices are rewritten to at the end.
 */
#include "asset/Asset.h"
#include "asset/RenderInputs.h"

namespace qvnx {

void Asset::collectRenderInstances(RecordVector352& views, RecordVector136& instances,
                                   const std::set<std::int32_t>& meshIndices, std::int32_t uvSet) const
{
    // The chosen meshes that exist, each with the number of its view.
    std::map<std::int32_t, std::int32_t> viewOfMesh;
    auto addView = [&](std::int32_t m) {
        if (m < 0 || static_cast<std::size_t>(m) >= meshes.size() || !meshes[static_cast<std::size_t>(m)])
            return;
        const Mesh& mesh = *meshes[static_cast<std::size_t>(m)];
        MeshAttributeView view;
        if (uvSet < 0)
            mesh.fillAttributeViewAllUvSets(view);
        else
            mesh.fillAttributeViewOneUvSet(view, static_cast<std::size_t>(uvSet));
        // The size before pushBack is the index the new view will get, also when the caller's list
        // already holds views.
        viewOfMesh.emplace(m, static_cast<std::int32_t>(views.size()));
        views.pushBack(view);
    };
    if (meshIndices.empty()) {
        for (std::size_t m = 0; m < meshes.size(); ++m)
            addView(static_cast<std::int32_t>(m));
    } else {
        for (const std::int32_t m : meshIndices)
            addView(m);
    }

    std::set<std::int32_t> chosen;
    for (const auto& [mesh, view] : viewOfMesh)
        chosen.insert(mesh);
    // Placements from earlier calls already hold view numbers; mapping them again would corrupt
    // them.
    const std::size_t first = instances.size();
    rootNode.collectRenderInstances(Eigen::Matrix4d::Identity(), chosen, instances);
    for (std::size_t i = first; i < instances.size(); ++i)
        instances.at(i)->meshIndex = viewOfMesh.at(instances.at(i)->meshIndex);
}

} // namespace qvnx
