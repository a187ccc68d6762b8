#include "config/JsonTraits.h"

#include "config/EnumWriter.h"

namespace qvnx::settings {

using qvnio::json::ConvErrc;
using qvnio::json::ConvError;

void throwNotA(std::string_view typeName)
{
    std::string text = "Not a qvnx::settings::";
    text += typeName;
    throw ConvError(ConvErrc::conversionFailed, text);
}

void throwNotVariant() { throw ConvError(ConvErrc::notVariant); }

void throwNotVector() { throw ConvError(ConvErrc::notVector); }

void throwNotAnEnum() { throw ConvError(ConvErrc::conversionFailed, "Not an enum"); }

} // namespace qvnx::settings
