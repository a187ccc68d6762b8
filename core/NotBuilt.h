#pragma once

#include "core/Result.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace qvn {

// Thrown by a service that is asked for a feature this build does not have yet.
class NotBuiltError : public std::logic_error {
public:
    explicit NotBuiltError(std::string_view feature);
};

// The text "<feature> is not built yet."
std::string notBuiltMessage(std::string_view feature);

// Writes "ERROR: <feature> is not built yet." and returns a failure (code 4) with that text.
Result reportNotBuilt(std::string_view feature);

// The same failure without writing anything, for callers whose caller reports the
// returned message (the command loop prints it once).
Result notBuiltFailure(std::string_view feature);

// Writes the same error line and throws NotBuiltError.
[[noreturn]] void throwNotBuilt(std::string_view feature);

} // namespace qvn
