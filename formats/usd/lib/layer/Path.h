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
// invalid text gives the empty path). An absolute path is its parent path and the text of its
// last element, with the hash, the length and the depth of the whole, and each absolute path
// exists once however often it is built. Appending, going up, hashing and comparing therefore
// cost the same at any depth, and a deep hierarchy's paths take memory linear in the number
// of prims; the full text is spelled out only when text() asks for it. A relative path is
// short and kept as one element that holds its whole text.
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

    // The whole text, spelled out (its length in elements times their size): for messages,
    // for writing a path value and for the few lookups keyed by text.
    std::string text() const;
    std::size_t textSize() const { return rep_ ? rep_->size : 0; }
    Kind kind() const { return rep_ ? rep_->kind : Kind::Empty; }
    std::size_t hash() const { return rep_ ? rep_->hash : 0; }
    bool isEmpty() const { return !rep_; }
    bool isAbsolute() const { return rep_ && rep_->absolute; }
    bool isAbsoluteRoot() const { return kind() == Kind::AbsoluteRoot; }
    // A prim path, possibly ending in a variant selection (the pseudo-root excluded).
    bool isPrimPath() const { return kind() == Kind::Prim || kind() == Kind::VariantSelection; }
    bool isVariantSelectionPath() const { return kind() == Kind::VariantSelection; }
    bool isPropertyPath() const { return kind() == Kind::Property || kind() == Kind::RelationalAttribute; }
    // Whether a variant selection appears anywhere in the path.
    bool hasVariantSelection() const;
    // The number of prim names of an absolute path ("/a/b" and "/a{v=x}b" have 2, "/" none).
    std::size_t primNameCount() const { return rep_ && rep_->absolute ? rep_->primNames : 0; }
    // Whether prefix is this path or one of the paths above it (element by element; for
    // relative paths, a text prefix that ends at an element boundary).
    bool hasPrefix(const Path& prefix) const;
    // The memory this path adds to the paths it is built on: its last element.
    std::size_t elementBytes() const { return rep_ ? sizeof(Rep) + rep_->element.size() : 0; }
    // The text of the last element as it follows its parent's text ("/name" below a prim,
    // "name" below the pseudo-root, "{set=variant}", ".property", "[target]"); the whole text
    // of a relative path.
    const std::string& elementText() const;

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

    // Equal paths have equal texts. Every absolute path exists once (its elements are shared
    // by all who build it), so comparing two of them compares two pointers.
    bool operator==(const Path& other) const;
    bool operator<(const Path& other) const;

private:
    struct Rep {
        // The path above; none for the pseudo-root and a relative path. Released without
        // recursion, so that dropping a deep path does not exhaust the stack.
        mutable std::shared_ptr<const Rep> parent;
        std::string element;
        Kind kind;
        bool absolute;
        bool variant;          // a variant selection here or above
        std::size_t hash;      // of the whole path
        std::size_t size;      // of the whole text
        std::size_t depth;     // elements above this one
        std::size_t primNames; // prim names up to here
        // The path's own entry in the table of absolute paths, which holds each path once.
        mutable std::weak_ptr<const Rep> self;
    };
    friend struct PathTable;

    explicit Path(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
    // A flat (relative) path holding its whole text.
    static Path flat(std::string text, Kind kind);
    // The element below this absolute path, unchecked.
    Path below(std::string element, Kind kind) const;
    static Path parseAbsolute(std::string_view text);

    std::shared_ptr<const Rep> rep_;
};

} // namespace qvnusd

template <>
struct std::hash<qvnusd::Path> {
    std::size_t operator()(const qvnusd::Path& path) const { return path.hash(); }
};
