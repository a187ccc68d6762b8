#include "formats/usd/lib/layer/Identifier.h"

namespace qvnusd {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool isValidIdentifier(std::string_view name)
{
    if (name.empty() || !isIdentifierStart(name.front()))
        return false;
    for (char c : name)
        if (!isIdentifierPart(c))
            return false;
    return true;
}

bool isValidNamespacedIdentifier(std::string_view name)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = name.find(':', start);
        if (!isValidIdentifier(name.substr(start, colon == std::string_view::npos ? colon : colon - start)))
            return false;
        if (colon == std::string_view::npos)
            return true;
        start = colon + 1;
    }
}

std::string makeValidIdentifier(std::string_view name)
{
    if (name.empty())
        return "_";
    std::string result(name);
    for (char& c : result)
        if (!isIdentifierPart(c))
            c = '_';
    if (isDigit(result.front()))
        result.front() = '_';
    return result;
}

} // namespace qvnusd
