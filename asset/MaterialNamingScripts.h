#pragma once

#include "asset/Mesh.h"
#include "asset/Node.h"
#include "core/Services.h"
#include "material/MaterialGroup.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace qvnx::ops {
struct CompactSettings;
}

namespace qvnx {

// The material naming script of the compaction settings, evaluated by the script engine of
// the optimisation pipeline, which installs the implementation. Until then the stand-in
// throws qvn::NotBuiltError ("The material naming script is not built yet.").
class IMaterialNamingScripts {
public:
    virtual ~IMaterialNamingScripts() = default;
    // Does nothing for an empty script; otherwise names the materials of the groups that the
    // meshes of each parent's children use. meshNodesByParent: each parent node to its
    // children that carry a mesh.
    virtual void applyMaterialNamingScript(const ops::CompactSettings& settings,
                                           const std::map<Node*, std::set<Node*>>& meshNodesByParent,
                                           const std::vector<std::shared_ptr<Mesh>>& meshes,
                                           std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& materialGroups) = 0;
};

inline IMaterialNamingScripts& materialNamingScripts() { return qvn::Service<IMaterialNamingScripts>::get(); }

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::IMaterialNamingScripts> makeNotBuiltService<qvnx::IMaterialNamingScripts>();
}
