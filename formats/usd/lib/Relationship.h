#pragma once

#include "formats/usd/lib/Layer.h"
#include "formats/usd/lib/Prim.h"

#include <vector>

namespace qvnusd {

// A relationship of a composed prim. Its targets are those of the strongest record that lists
// any, mapped into the stage's namespace (a referenced layer's own paths become the paths
// on the referencing prim).
// Target or connection paths written in one contributing record of a prim, made absolute and
// mapped into the stage's namespace.
std::vector<Path> mapAuthoredPaths(const Prim& prim, const PrimSpecRef& ref, const std::vector<Path>& written);

class Relationship {
public:
    Relationship() = default;
    Relationship(Prim prim, Token name) : prim_(std::move(prim)), name_(name) {}

    bool isValid() const;
    explicit operator bool() const { return isValid(); }
    const Prim& prim() const { return prim_; }
    const Token& name() const { return name_; }

    std::vector<Path> targets() const;
    // Authoring in the root layer; false for an instance proxy or an invalid relationship.
    bool setTargets(const std::vector<Path>& targets) const;
    // Appends the target unless it is listed already.
    bool addTarget(const Path& target) const;

private:
    PropertySpec* editableSpec() const;

    Prim prim_;
    Token name_;
};

} // namespace qvnusd
