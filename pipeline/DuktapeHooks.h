#pragma once

// The one hook the embedded JavaScript library calls back into: its executor asks it, every
// few thousand instructions, whether the running evaluation has passed its deadline.

namespace qvnx::script {

// udata is the engine heap's own record. Non-zero stops the running script.
int deadlinePassed(void* udata);

} // namespace qvnx::script
