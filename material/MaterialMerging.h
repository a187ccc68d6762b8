#pragma once

#include "material/MaterialGroup.h"
#include "material/PropertyHandlers.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnx {

// The base list of the flattening's material merging, in this order: double sided, unlit,
// alpha mask, alpha blend, IOR, attenuation distance, attenuation color, transmission,
// iridescence IOR, iridescence thickness, emissive strength, and the seven Adobe standard
// material properties (combine normal and height, dispersion, scattering, scattering
// distance, red shift, Rayleigh, coat IOR).
PropertyHandlerList makePropertyHandlers();

// A new group of the material kind (one new unnamed material from the factory) to which
// every handler applies its key, handler i key i (the flattening's apply form). A missing
// key counts as 0, as the key lists are padded elsewhere. Returns the group when some
// handler wrote a value, else an empty pointer (also for an empty handler list).
std::shared_ptr<qvnmat::MaterialGroup> mergeMaterials(int materialKind, std::vector<std::int64_t> keys,
                                                      const PropertyHandlerList& handlers);

} // namespace qvnx
