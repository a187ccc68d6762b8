#pragma once

namespace qvnx::image {

// Installs this library's image operations (decoders, pixel tests, alpha dropping, channel
// packing, resizing and the normal texture conversion) as the material model's IImageOps.
// main calls it before the first command, and tests that decode through the material model
// call it in their fixtures.
void installImageServices();

} // namespace qvnx::image
