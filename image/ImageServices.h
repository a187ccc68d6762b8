#pragma once

namespace qvnx::image {

// Installs this library's image operations (decoders, pixel tests, alpha dropping, channel
// packing and resizing) as the material model's IImageOps. main calls it before the first
// command, and tests that decode through the material model call it in their fixtures.
// Operations of IImageOps that this library does not provide yet keep their not-built
// answer.
void installImageServices();

} // namespace qvnx::image
