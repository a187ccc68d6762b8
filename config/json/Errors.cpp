/*
 * Ties the conversion codes to the standard error_code machinery, so that a ConvError carries both
 * a comparable code and its text.
 */
#include "config/json/Errors.h"

namespace qvnio::json {

namespace {

class ConvCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "jsoncons/convert"; }

    std::string message(int code) const override
    {
        switch (static_cast<ConvErrc>(code)) {
        case ConvErrc::conversionFailed: return "Unable to convert into the provided type";
        case ConvErrc::notVariant: return "Cannot convert to std::variant";
        case ConvErrc::notVector: return "Cannot convert to vector";
        }
        // Reached for numbers outside the enumeration, since an error_code can hold any int.
        return "Unknown conversion error";
    }
};

} // namespace

const std::error_category& convCategory() noexcept
{
    // Standard categories compare by address, so every code must refer to this one object.
    static const ConvCategory category;
    return category;
}

std::error_code make_error_code(ConvErrc code) noexcept { return {static_cast<int>(code), convCategory()}; }

ConvError::ConvError(ConvErrc code) : std::system_error(make_error_code(code)) {}

ConvError::ConvError(ConvErrc code, const std::string& text) : std::system_error(make_error_code(code), text) {}

} // namespace qvnio::json
