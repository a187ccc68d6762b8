#pragma once

#include <cstdint>
#include <ostream>

// The losses a file reader knows it made. A reader that meets part of a file it cannot take
// (a reference that drops a mesh, node, skin, animation or buffer, a section it cannot read)
// names it on an error line through lossStream and reads on, so that one run names every
// loss; once the file is read, the reader compares lossCount with its count from before and
// fails the import as invalid input. A complaint after which everything is kept is a warning
// and is not counted.

namespace qvn {

// The error stream (level 1) for one loss, counted.
std::ostream& lossStream();
// Counts a loss that a lower layer has already named on the error stream.
void countLoss();
// Losses reported since the program started.
std::uint64_t lossCount();

} // namespace qvn
