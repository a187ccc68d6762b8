/*
 * Turns the name of a feature into one fixed message and delivers it as a log line, a failure
 * result or an exception.
 */
#include "core/NotBuilt.h"

#include "core/Log.h"

namespace qvn {

std::string notBuiltMessage(std::string_view feature)
{
    std::string text(feature);
    text += " is not built yet.";
    return text;
}

NotBuiltError::NotBuiltError(std::string_view feature) : std::logic_error(notBuiltMessage(feature)) {}

Result reportNotBuilt(std::string_view feature)
{
    std::string text = notBuiltMessage(feature);
    errorStream(1) << text << std::endl;
    return Result::failure(text);
}

Result notBuiltFailure(std::string_view feature) { return Result::failure(notBuiltMessage(feature)); }

void throwNotBuilt(std::string_view feature)
{
    // The line is written and flushed before the throw, so it is logged even when a caller
    // swallows the exception.
    errorStream(1) << notBuiltMessage(feature) << std::endl;
    throw NotBuiltError(feature);
}

} // namespace qvn
