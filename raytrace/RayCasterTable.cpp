#include "raytrace/RayCasterTable.h"

#include <vector>

namespace qvn::raytrace {

namespace {

// Never destroyed: casters released at exit would otherwise reach a scene table that may
// already be gone.
std::vector<std::shared_ptr<RayCaster>>& casterTable()
{
    static auto* table = new std::vector<std::shared_ptr<RayCaster>>();
    return *table;
}

} // namespace

Result createRayCaster(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances,
                       std::uint32_t& handle)
{
    auto& table = casterTable();
    auto caster = std::make_shared<RayCaster>();
    if (handle < table.size()) {
        table[handle] = caster;
    } else {
        handle = static_cast<std::uint32_t>(table.size());
        table.push_back(caster);
    }
    return buildBakeCaster(*caster, meshes, instances);
}

void releaseRayCaster(std::uint32_t handle)
{
    auto& table = casterTable();
    if (handle < table.size())
        table[handle].reset();
}

std::shared_ptr<RayCaster> rayCasterAt(std::uint32_t handle)
{
    auto& table = casterTable();
    return handle < table.size() ? table[handle] : nullptr;
}

std::size_t rayCasterCount() { return casterTable().size(); }

} // namespace qvn::raytrace
