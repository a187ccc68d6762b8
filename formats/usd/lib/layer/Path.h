#pragma once

#include "core/Limits.h"

#include <cstddef>
#include <functional>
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

// A scene path, held as its text. The empty path stands for "no path"; every other Path is
// well formed (an invalid text gives the empty path).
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

    const std::string& text() const { return text_; }
    Kind kind() const { return kind_; }
    bool isEmpty() const { return kind_ == Kind::Empty; }
    bool isAbsolute() const { return !text_.empty() && text_.front() == '/'; }
    bool isAbsoluteRoot() const { return kind_ == Kind::AbsoluteRoot; }
    // A prim path, possibly ending in a variant selection (the pseudo-root excluded).
    bool isPrimPath() const { return kind_ == Kind::Prim || kind_ == Kind::VariantSelection; }
    bool isVariantSelectionPath() const { return kind_ == Kind::VariantSelection; }
    bool isPropertyPath() const { return kind_ == Kind::Property || kind_ == Kind::RelationalAttribute; }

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

    bool operator==(const Path& other) const { return text_ == other.text_; }
    bool operator<(const Path& other) const { return text_ < other.text_; }

private:
    Path(std::string text, Kind kind) : text_(std::move(text)), kind_(kind) {}
    std::size_t propertyStart() const;

    std::string text_;
    Kind kind_ = Kind::Empty;
};

} // namespace qvnusd

template <>
struct std::hash<qvnusd::Path> {
    std::size_t operator()(const qvnusd::Path& path) const { return std::hash<std::string>()(path.text()); }
};
