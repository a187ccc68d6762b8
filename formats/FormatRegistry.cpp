#include "formats/FormatRegistry.h"

namespace qvnx {

// The registry holds no formats yet and nothing looks one up, so there is nothing to fill.
void initFileFormats() {}

} // namespace qvnx
