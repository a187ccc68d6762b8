#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qvnx::settings {

// The "pattern" of a schema: an ECMAScript regular expression, compiled once, that a
// string matches when it occurs anywhere in it (regex_search). Long strings are safe:
// the matcher does not recurse once per character.
class SchemaPattern {
public:
    // Throws std::regex_error when the text is no regular expression.
    explicit SchemaPattern(const std::string& expression);
    ~SchemaPattern();
    SchemaPattern(SchemaPattern&&) noexcept;
    SchemaPattern& operator=(SchemaPattern&&) noexcept;

    bool matches(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace qvnx::settings
