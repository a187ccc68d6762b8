/*
 * Keeps the path a walk over a settings record has reached and turns each finding into one line:
 * that path, then a short phrase. The walking templates push a part before they descend and pop it
 * afterwards, so every enter call needs its leave or later findings carry a wrong path. Findings
 * gather in problems in the order met.
 */
#include "RecordWalk.h"

namespace recordwalk {

// The root is copied, but the skip keys stay views, so their text must outlive the walk.
Walk::Walk(std::string_view root, std::set<std::string_view> skip) : path_{std::string(root)}, skip_(std::move(skip)) {}

namespace {

// The part appended to an empty string rather than a literal put before a string, on which gcc
// 12 at -O3 warns (falsely) of overlapping copies.
std::string partOf(std::string_view open, std::string_view key, std::string_view close)
{
    std::string part;
    part.reserve(open.size() + key.size() + close.size());
    part.append(open).append(key).append(close);
    return part;
}

} // namespace

void Walk::enterMember(std::string_view key) { path_.push_back(partOf("/", key, "")); }

void Walk::enterAlternative(std::string_view key) { path_.push_back(partOf("{", key, "}")); }

void Walk::leave() { path_.pop_back(); }

// The path holds the root alone while the outermost record's members are visited, so a nested
// member with the same key is still walked.
bool Walk::skips(std::string_view key) const { return path_.size() == 1 && skip_.contains(key); }

std::string Walk::where() const
{
    std::string text;
    for (const std::string& part : path_)
        text += part;
    return text;
}

void Walk::checkFlags(const SettingBase& setting, bool marked, bool holdsDefault)
{
    if (!setting.name.empty())
        problems.push_back(where() + ": name not empty");
    if (setting.explicitlySet)
        problems.push_back(where() + ": explicitly set");
    if (setting.writeDefault != marked)
        problems.push_back(where() + (marked ? ": not marked for writing" : ": marked for writing"));
    if (!holdsDefault)
        problems.push_back(where() + ": value differs from its default");
}

void Walk::reportPresent() { problems.push_back(where() + ": present"); }

void Walk::reportDifference() { problems.push_back(where() + ": differs"); }

void Walk::reportAlternative(std::uint8_t index)
{
    problems.push_back(where() + ": holds alternative " + std::to_string(index));
}

const SchemaFacts* findFacts(const std::vector<std::string_view>& keys, const SchemaFacts* const* facts,
                             std::string_view key)
{
    // The two sequences run in parallel: facts carries no length and must have an entry for each
    // key, in the same order.
    for (std::size_t index = 0; index < keys.size(); ++index)
        if (keys[index] == key)
            return facts[index];
    return nullptr;
}

} // namespace recordwalk
