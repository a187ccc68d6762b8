#pragma once

namespace qvnx {

// Installs every service implementation this build has (image decoding, ray casting, the
// glTF, FBX and USD readers and writers, UV unwrapping, the pipeline's upward calls, the
// import's material edits and the settings access). The program calls it before its run;
// tools that load, compact or render assets in process call it the same way.
void installProgramServices();

} // namespace qvnx
