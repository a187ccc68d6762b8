#pragma once

// Installs the ray-casting layer behind the interfaces through which lower layers reach it
// (qvn::IRayCastScenes of core/RayCastScenes.h). main calls it once before the first
// command; tests that cast call it in their fixtures.

namespace qvn::raytrace {

void installRayCastServices();

} // namespace qvn::raytrace
