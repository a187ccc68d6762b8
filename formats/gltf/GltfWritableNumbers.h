#pragma once

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

// Readers of glTF hold node transforms, positions and accessor bounds as 32-bit floats, so a
// value that is not finite, or whose magnitude a float cannot hold, makes a file they refuse
// (a matrix of 1e308 is no transform to them). Checks every node transform that the writer
// may write (the root's only when it is kept) and every mesh position before a byte is
// written; on the first bad value writes "Cannot write glTF file: " + what and where to the
// error stream and gives false.
bool checkWritableNumbers(const Asset& asset, bool keepRoot);

} // namespace qvnx::gltf
