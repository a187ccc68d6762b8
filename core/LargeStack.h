#pragma once

#include <cstddef>
#include <functional>

namespace qvn {

// Runs body on a new thread whose stack holds `bytes`, waits for it and returns its result;
// an exception thrown by body is thrown again here. The stack is reserved address space:
// only the pages a deep recursion touches take memory. When no such thread can be started,
// body runs on the calling thread.
int runWithStack(std::size_t bytes, const std::function<int()>& body);

} // namespace qvn
