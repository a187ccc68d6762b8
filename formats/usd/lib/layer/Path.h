#pragma once

#include "core/Limits.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qvnusd {

// The namespace depth (prim names in one path) the USD layer reads and composes: a node tree
// of qvn::limits::kMaxNodeDepth with the prims a file puts above its nodes (a root prim) and
// below them (a mesh and its geometry subsets, a skeleton).
inline constexpr int kMaxUsdPrimDepth = static_cast<int>(qvn::limits::kMaxNodeDepth) + 8;

// True when the text is a well-formed scene path: absolute ("/root/Cube") or relative
// ("Cube", "../Mat", ".points"), with prim names, variant selections ("{set=name}", a
// further prim name may follow without "/"), one property (".name", namespaced with ":"),
// a relationship target ("[/path]") and a relational attribute after it.
bool isValidPathString(std::string_view text);

// A scene path. The empty path stands for "no path"; every other Path is well formed (an
// invalid text gives the empty path). Copies share one immutable text with its hash, so that
// copying, hashing and comparing equal paths of a deep hierarchy does not spell out the
// whole text each time.
class Path {
public:
    enum class Kind {
        Empty,
        AbsoluteRoot,
        ReflexiveRelative,
        Prim,
        VariantSelection,
        Property,
        Target,
        RelationalAttribute
    };

    Path() = default;
    explicit Path(std::string_view text);

    // Parses text; false (out unchanged) when it is not a valid path.
    static bool parse(std::string_view text, Path& out);
    static const Path& absoluteRoot();

    const std::string& text() const { return rep_ ? rep_->text : emptyText(); }
    Kind kind() const { return rep_ ? rep_->kind : Kind::Empty; }
    std::size_t hash() const { return rep_ ? rep_->hash : emptyHash(); }
    bool isEmpty() const { return !rep_; }
    bool isAbsolute() const { return rep_ && rep_->text.front() == '/'; }
    bool isAbsoluteRoot() const { return kind() == Kind::AbsoluteRoot; }
    // A prim path, possibly ending in a variant selection (the pseudo-root excluded).
    bool isPrimPath() const { return kind() == Kind::Prim || kind() == Kind::VariantSelection; }
    bool isVariantSelectionPath() const { return kind() == Kind::VariantSelection; }
    bool isPropertyPath() const { return kind() == Kind::Property || kind() == Kind::RelationalAttribute; }

    // The last element: a prim or property name, the variant name of a selection, the target
    // path's text of a target path.
    std::string name() const;
    // The path one element up; the empty path for the pseudo-root and the empty path.
    Path parent() const;
    // The prim (or variant selection) path a property or target path belongs to; the path
    // itself for prim paths.
    Path primPath() const;

    // Each of these gives the empty path when the element is not valid here.
    Path appendChild(std::string_view name) const;
    Path appendProperty(std::string_view name) const;
    Path appendVariantSelection(std::string_view set, std::string_view variant) const;
    Path appendTarget(const Path& target) const;

    bool operator==(const Path& other) const
    {
        return rep_ == other.rep_ || (hash() == other.hash() && text() == other.text());
    }
    bool operator<(const Path& other) const { return rep_ != other.rep_ && text() < other.text(); }

private:
    struct Rep {
        std::string text;
        Kind kind;
        std::size_t hash;
    };

    Path(std::string text, Kind kind);
    std::size_t propertyStart() const;
    static const std::string& emptyText();
    static std::size_t emptyHash();

    std::shared_ptr<const Rep> rep_;
};

} // namespace qvnusd

template <>
struct std::hash<qvnusd::Path> {
    std::size_t operator()(const qvnusd::Path& path) const { return path.hash(); }
};
