// gcc 12 reports a false "may be used uninitialized" inside libstdc++'s regex compiler
// (std::function members of its automaton states). This file holds nothing but the use
// of std::regex, so the warning is switched off here only.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "config/SchemaPattern.h"

#include <regex>

namespace qvnx::settings {

namespace {

// libstdc++'s default matcher recurses once per character of the subject and overflows
// the stack on strings of some ten thousand characters; its polynomial mode runs the
// same ECMAScript expression without that recursion. It cannot do back-references, so
// those expressions keep the default matcher.
std::regex compile(const std::string& expression)
{
#if defined(__GLIBCXX__)
    try {
        return std::regex(expression, std::regex::ECMAScript | std::regex_constants::__polynomial);
    } catch (const std::regex_error& error) {
        if (error.code() != std::regex_constants::error_complexity)
            throw;
    }
#endif
    return std::regex(expression, std::regex::ECMAScript);
}

} // namespace

struct SchemaPattern::Compiled {
    std::regex regex;
};

SchemaPattern::SchemaPattern(const std::string& expression)
    : compiled_(std::make_unique<Compiled>(Compiled{compile(expression)}))
{
}

SchemaPattern::~SchemaPattern() = default;
SchemaPattern::SchemaPattern(SchemaPattern&&) noexcept = default;
SchemaPattern& SchemaPattern::operator=(SchemaPattern&&) noexcept = default;

bool SchemaPattern::matches(std::string_view text) const
{
    return std::regex_search(text.begin(), text.end(), compiled_->regex);
}

} // namespace qvnx::settings
