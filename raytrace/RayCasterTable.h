#pragma once

// The process-wide table of ray casters through which the renderer reaches its caster.
// Slots are never removed; releasing empties a slot. Changed only on the main thread.

#include "raytrace/RayCaster.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qvn::raytrace {

// A new caster built from the render input. A handle below the table size replaces the
// caster in that slot (releasing the old one's scene) and stays; any other handle becomes
// the table size and the caster is appended. The caster stays in its slot even when
// building fails; the result is buildBakeCaster's.
Result createRayCaster(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances,
                       std::uint32_t& handle);
// Empties the slot; an out-of-range handle is ignored.
void releaseRayCaster(std::uint32_t handle);
// The caster in a slot, or null for an empty slot or an out-of-range handle.
std::shared_ptr<RayCaster> rayCasterAt(std::uint32_t handle);
std::size_t rayCasterCount();

} // namespace qvn::raytrace
