#include "formats/usd/lib/layer/Path.h"

#include "formats/usd/lib/layer/Identifier.h"

#include <initializer_list>

namespace qvnusd {
namespace {

// Variant names may also hold "-" and start with a digit.
bool isVariantNamePart(char c) { return isIdentifierPart(c) || c == '-'; }

// A scanner over one path text that reports the kind of path it read.
class PathScanner {
public:
    explicit PathScanner(std::string_view text) : text_(text) {}

    bool scan(Path::Kind& kind)
    {
        if (text_.empty())
            return false;
        if (text_ == "/") {
            kind = Path::Kind::AbsoluteRoot;
            return true;
        }
        if (text_ == ".") {
            kind = Path::Kind::ReflexiveRelative;
            return true;
        }
        bool hasPrimPart = false;
        const bool absolute = peek() == '/';
        if (absolute)
            ++pos_;
        else
            hasPrimPart = scanParentElements();
        const bool atEnd = pos_ == text_.size();
        if (absolute || (!atEnd && peek() != '.')) {
            if (!scanPrimElements(kind))
                return false;
            hasPrimPart = true;
        } else if (hasPrimPart) {
            kind = Path::Kind::Prim;
        }
        if (pos_ == text_.size())
            return hasPrimPart;
        // A property follows the prim part (or stands alone in a relative path).
        if (peek() != '.')
            return false;
        ++pos_;
        if (!scanNamespacedName())
            return false;
        kind = Path::Kind::Property;
        if (pos_ == text_.size())
            return true;
        return scanRelationalTail(kind);
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    // Leading "../" elements of a relative path; true when at least one was read.
    bool scanParentElements()
    {
        bool any = false;
        while (text_.compare(pos_, 2, "..") == 0) {
            const std::size_t after = pos_ + 2;
            if (after == text_.size()) {
                pos_ = after;
                return true;
            }
            if (text_[after] != '/')
                break;
            pos_ = after + 1;
            any = true;
        }
        if (any && pos_ == text_.size())
            return false; // a trailing "/" after "..".
        return any;
    }

    bool scanIdentifier()
    {
        if (!isIdentifierStart(peek()))
            return false;
        while (isIdentifierPart(peek()))
            ++pos_;
        return true;
    }

    bool scanNamespacedName()
    {
        if (!scanIdentifier())
            return false;
        while (peek() == ':') {
            ++pos_;
            if (!scanIdentifier())
                return false;
        }
        return true;
    }

    bool scanVariantSelection()
    {
        ++pos_; // '{'
        if (!scanIdentifier() || peek() != '=')
            return false;
        ++pos_;
        while (isVariantNamePart(peek()))
            ++pos_;
        if (peek() != '}')
            return false;
        ++pos_;
        return true;
    }

    bool scanPrimElements(Path::Kind& kind)
    {
        while (true) {
            if (!scanIdentifier())
                return false;
            kind = Path::Kind::Prim;
            while (peek() == '{') {
                if (!scanVariantSelection())
                    return false;
                kind = Path::Kind::VariantSelection;
                if (isIdentifierStart(peek())) {
                    scanIdentifier();
                    kind = Path::Kind::Prim;
                }
            }
            if (peek() != '/')
                return true;
            ++pos_;
        }
    }

    // "[target]" and an optional ".attribute" after a property name.
    bool scanRelationalTail(Path::Kind& kind)
    {
        if (peek() != '[')
            return false;
        int depth = 0;
        const std::size_t start = pos_ + 1;
        for (; pos_ < text_.size(); ++pos_) {
            if (text_[pos_] == '[')
                ++depth;
            else if (text_[pos_] == ']' && --depth == 0)
                break;
        }
        if (pos_ == text_.size())
            return false;
        if (!isValidPathString(text_.substr(start, pos_ - start)))
            return false;
        ++pos_;
        kind = Path::Kind::Target;
        if (pos_ == text_.size())
            return true;
        if (peek() != '.')
            return false;
        ++pos_;
        if (!scanNamespacedName() || pos_ != text_.size())
            return false;
        kind = Path::Kind::RelationalAttribute;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The texts one after the other (appended into one reserved string, which also keeps GCC's
// overlap warning on short literal concatenations quiet).
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

bool scanPath(std::string_view text, Path::Kind& kind)
{
    PathScanner scanner(text);
    return scanner.scan(kind);
}

} // namespace

bool isValidPathString(std::string_view text)
{
    Path::Kind kind;
    return scanPath(text, kind);
}

Path::Path(std::string text, Kind kind)
{
    if (kind == Kind::Empty)
        return;
    const std::size_t hash = std::hash<std::string>()(text);
    rep_ = std::make_shared<const Rep>(Rep{std::move(text), kind, hash});
}

const std::string& Path::emptyText()
{
    static const std::string empty;
    return empty;
}

std::size_t Path::emptyHash()
{
    static const std::size_t hash = std::hash<std::string>()(std::string());
    return hash;
}

Path::Path(std::string_view text) { parse(text, *this); }

bool Path::parse(std::string_view text, Path& out)
{
    Kind kind = Kind::Empty;
    if (!scanPath(text, kind))
        return false;
    out = Path(std::string(text), kind);
    return true;
}

const Path& Path::absoluteRoot()
{
    static const Path root("/", Kind::AbsoluteRoot);
    return root;
}

// The position of the "." that starts the property element, or npos. Prim names hold no
// "."; a relative path may start with "../" elements, which are skipped.
std::size_t Path::propertyStart() const
{
    if (kind() != Kind::Property && kind() != Kind::Target && kind() != Kind::RelationalAttribute)
        return std::string::npos;
    std::size_t pos = 0;
    while (text().compare(pos, 3, "../") == 0)
        pos += 3;
    return text().find('.', pos);
}

std::string Path::name() const
{
    switch (kind()) {
    case Kind::Empty:
    case Kind::AbsoluteRoot: return {};
    case Kind::ReflexiveRelative: return ".";
    case Kind::Property: return text().substr(propertyStart() + 1);
    case Kind::RelationalAttribute: return text().substr(text().rfind('.') + 1);
    case Kind::Target: {
        const std::size_t open = text().find('[', propertyStart());
        return text().substr(open + 1, text().size() - open - 2);
    }
    case Kind::VariantSelection: {
        const std::size_t equals = text().rfind('=');
        return text().substr(equals + 1, text().size() - equals - 2);
    }
    case Kind::Prim: {
        const std::size_t cut = text().find_last_of("/}");
        return cut == std::string::npos ? text() : text().substr(cut + 1);
    }
    }
    return {};
}

Path Path::parent() const
{
    switch (kind()) {
    case Kind::Empty:
    case Kind::AbsoluteRoot: return {};
    case Kind::ReflexiveRelative: return Path("..");
    case Kind::Property: return primPath();
    case Kind::Target: return Path(text().substr(0, text().find('[', propertyStart())));
    case Kind::RelationalAttribute: return Path(text().substr(0, text().rfind('.')));
    case Kind::VariantSelection: return Path(text().substr(0, text().rfind('{')));
    case Kind::Prim: {
        const std::size_t cut = text().find_last_of("/}");
        // A path of parent steps only ("..", "../..") goes one more step up.
        if (text().compare(cut == std::string::npos ? 0 : cut + 1, std::string::npos, "..") == 0)
            return Path(joined({text(), "/.."}));
        if (cut == std::string::npos)
            return Path(".");
        if (text()[cut] == '}')
            return Path(text().substr(0, cut + 1));
        if (cut == 0)
            return absoluteRoot();
        // The part of an absolute prim path before its last "/" is a prim path: no need to
        // scan it again (a deep path would cost its length at every step up).
        if (isAbsolute())
            return Path(text().substr(0, cut), Kind::Prim);
        return Path(text().substr(0, cut));
    }
    }
    return {};
}

Path Path::primPath() const
{
    const std::size_t start = propertyStart();
    if (start == std::string::npos)
        return *this;
    if (start == 0)
        return Path(".");
    return Path(text().substr(0, start));
}

Path Path::appendChild(std::string_view name) const
{
    if (!isValidIdentifier(name))
        return {};
    switch (kind()) {
    case Kind::AbsoluteRoot: return Path(joined({"/", name}), Kind::Prim);
    case Kind::VariantSelection: return Path(joined({text(), name}), Kind::Prim);
    case Kind::Prim: return Path(joined({text(), "/", name}), Kind::Prim);
    case Kind::ReflexiveRelative: return Path(std::string(name), Kind::Prim);
    default: return {};
    }
}

Path Path::appendProperty(std::string_view name) const
{
    if (!isValidNamespacedIdentifier(name))
        return {};
    if (kind() == Kind::Prim || kind() == Kind::VariantSelection)
        return Path(joined({text(), ".", name}), Kind::Property);
    if (kind() == Kind::ReflexiveRelative)
        return Path(joined({".", name}), Kind::Property);
    if (kind() == Kind::Target)
        return Path(joined({text(), ".", name}), Kind::RelationalAttribute);
    return {};
}

Path Path::appendVariantSelection(std::string_view set, std::string_view variant) const
{
    if (kind() != Kind::Prim && kind() != Kind::VariantSelection)
        return {};
    Path result;
    parse(joined({text(), "{", set, "=", variant, "}"}), result);
    return result.kind() == Kind::VariantSelection ? result : Path();
}

Path Path::appendTarget(const Path& target) const
{
    if (kind() != Kind::Property || target.isEmpty())
        return {};
    return Path(joined({text(), "[", target.text(), "]"}), Kind::Target);
}

} // namespace qvnusd
