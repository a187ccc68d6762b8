#pragma once

// Installs the unwrapping layer behind qvn::IUvUnwrapServices (core/UvUnwrapServices.h), the
// interface through which the asset model reaches it. main calls it once before the first
// command; tests of the unwrapping layer call it in their fixtures.

namespace qvn {

void installUvUnwrapServices();

} // namespace qvn
