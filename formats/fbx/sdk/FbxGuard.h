#pragma once

// Keeps exceptions inside the layer (internal): the few a read or write can meet (memory
// exhaustion in a container, above all) become a failing result.

#include "core/Result.h"

#include <exception>
#include <new>

namespace qvnfbx {

template <typename Work>
qvn::Result guarded(Work&& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return qvn::Result::failure("out of memory");
    } catch (const std::exception& error) {
        return qvn::Result::failure(error.what());
    }
}

} // namespace qvnfbx
