#include "formats/usd/lib/layer/Path.h"

#include "formats/usd/lib/layer/Identifier.h"

#include <initializer_list>
#include <mutex>
#include <unordered_set>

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

namespace {

// The text logic of a relative path, which is kept whole.
std::size_t relativePropertyStart(const std::string& text, Path::Kind kind)
{
    if (kind != Path::Kind::Property && kind != Path::Kind::Target && kind != Path::Kind::RelationalAttribute)
        return std::string::npos;
    std::size_t pos = 0;
    while (text.compare(pos, 3, "../") == 0)
        pos += 3;
    return text.find('.', pos);
}

std::size_t combinedHash(std::size_t parent, const std::string& element)
{
    const std::size_t own = std::hash<std::string>()(element);
    return parent ^ (own + 0x9e3779b97f4a7c15ull + (parent << 6) + (parent >> 2));
}

// The closing bracket of the target that opens at text[open].
std::size_t targetClose(std::string_view text, std::size_t open)
{
    int depth = 0;
    for (std::size_t pos = open; pos < text.size(); ++pos) {
        if (text[pos] == '[')
            ++depth;
        else if (text[pos] == ']' && --depth == 0)
            return pos;
    }
    return text.size() - 1;
}

} // namespace

Path Path::flat(std::string text, Kind kind)
{
    if (kind == Kind::Empty)
        return {};
    auto rep = std::make_shared<Rep>();
    rep->hash = std::hash<std::string>()(text);
    rep->size = text.size();
    rep->variant = text.find('{') != std::string::npos;
    rep->element = std::move(text);
    rep->kind = kind;
    rep->absolute = false;
    rep->depth = 0;
    rep->primNames = 0;
    return Path(std::shared_ptr<const Rep>(std::move(rep)));
}

// The table of absolute paths: each (parent, element) pair has one entry, so that a path
// built twice is one shared record and equal paths are the same pointer. An entry leaves the
// table when the last copy of its path goes; the table lives for the whole process.
struct PathTable {
    using Rep = Path::Rep;

    struct Key {
        const Rep* parent;
        std::string_view element;
        std::size_t hash;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const Rep* rep) const { return rep->hash; }
        std::size_t operator()(const Key& key) const { return key.hash; }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const Rep* a, const Rep* b) const { return a == b; }
        bool operator()(const Key& key, const Rep* rep) const
        {
            return key.parent == rep->parent.get() && key.element == rep->element;
        }
        bool operator()(const Rep* rep, const Key& key) const { return (*this)(key, rep); }
    };

    std::mutex mutex;
    std::unordered_set<const Rep*, Hash, Equal> entries;

    static PathTable& instance()
    {
        static PathTable* table = new PathTable; // never destroyed: paths may outlive statics
        return *table;
    }

    // Frees a path record once its last copy is gone. Its parent is released afterwards, by
    // the outermost release on this thread, so that a deep path is freed in a loop: dropping
    // the parent frees at most that one record, whose release hands its own parent back
    // through the outermost release's slot. The slot is that release's local variable and the
    // thread only keeps a plain pointer to it, so that paths that static objects hold are
    // still freed at exit, after the thread's own storage is gone.
    static void release(const Rep* rep)
    {
        PathTable& table = instance();
        {
            std::lock_guard<std::mutex> lock(table.mutex);
            const auto found = table.entries.find(rep);
            if (found != table.entries.end())
                table.entries.erase(found);
        }
        std::shared_ptr<const Rep> parent = std::move(rep->parent);
        delete rep;
        thread_local std::shared_ptr<const Rep>* handedBack = nullptr;
        if (handedBack && !*handedBack) {
            *handedBack = std::move(parent);
            return;
        }
        if (handedBack)
            return; // not reached: the slot is emptied before every drop
        std::shared_ptr<const Rep> next;
        handedBack = &next;
        while (parent) {
            parent.reset(); // may free it, which hands its own parent back in next
            parent = std::move(next);
        }
        handedBack = nullptr;
    }

    static std::shared_ptr<const Rep> intern(const std::shared_ptr<const Rep>& parent, std::string element,
                                             Path::Kind kind)
    {
        const std::size_t hash = combinedHash(parent->hash, element);
        PathTable& table = instance();
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto found = table.entries.find(Key{parent.get(), element, hash});
        if (found != table.entries.end()) {
            if (std::shared_ptr<const Rep> existing = (*found)->self.lock())
                return existing;
            // Its last copy is going: its release no longer finds it once this one is in.
            table.entries.erase(found);
        }
        auto* rep = new Rep;
        rep->parent = parent;
        rep->hash = hash;
        rep->size = parent->size + element.size();
        rep->element = std::move(element);
        rep->kind = kind;
        rep->absolute = true;
        rep->variant = parent->variant || kind == Path::Kind::VariantSelection;
        rep->depth = parent->depth + 1;
        rep->primNames = parent->primNames + (kind == Path::Kind::Prim ? 1 : 0);
        std::shared_ptr<const Rep> made(rep, &PathTable::release);
        rep->self = made;
        table.entries.insert(rep);
        return made;
    }
};

Path Path::below(std::string element, Kind kind) const
{
    return Path(PathTable::intern(rep_, std::move(element), kind));
}

// Splits a valid absolute path text into its elements, each spelled as it follows the one
// before, so that equal texts always give equal chains.
Path Path::parseAbsolute(std::string_view text)
{
    Path path = absoluteRoot();
    std::size_t pos = 1;
    bool slash = false;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '/') {
            slash = true;
            ++pos;
            continue;
        }
        if (c == '{') {
            const std::size_t close = text.find('}', pos);
            path = path.below(std::string(text.substr(pos, close + 1 - pos)), Kind::VariantSelection);
            pos = close + 1;
            slash = false;
            continue;
        }
        if (c == '.') {
            std::size_t end = pos + 1;
            while (end < text.size() && (isIdentifierPart(text[end]) || text[end] == ':'))
                ++end;
            path = path.below(std::string(text.substr(pos, end - pos)), Kind::Property);
            pos = end;
            if (pos < text.size() && text[pos] == '[') {
                const std::size_t close = targetClose(text, pos);
                path = path.below(std::string(text.substr(pos, close + 1 - pos)), Kind::Target);
                pos = close + 1;
                if (pos < text.size())
                    path = path.below(std::string(text.substr(pos)), Kind::RelationalAttribute);
            }
            break;
        }
        std::size_t end = pos;
        while (end < text.size() && isIdentifierPart(text[end]))
            ++end;
        std::string element = slash && !path.isAbsoluteRoot() ? joined({"/", text.substr(pos, end - pos)})
                                                              : std::string(text.substr(pos, end - pos));
        path = path.below(std::move(element), Kind::Prim);
        slash = false;
        pos = end;
    }
    return path;
}

Path::Path(std::string_view text) { parse(text, *this); }

bool Path::parse(std::string_view text, Path& out)
{
    Kind kind = Kind::Empty;
    if (!scanPath(text, kind))
        return false;
    out = text.front() == '/' ? parseAbsolute(text) : flat(std::string(text), kind);
    return true;
}

const Path& Path::absoluteRoot()
{
    static const Path root = [] {
        auto rep = std::make_shared<Rep>();
        rep->element = "/";
        rep->kind = Kind::AbsoluteRoot;
        rep->absolute = true;
        rep->variant = false;
        rep->hash = std::hash<std::string>()(rep->element);
        rep->size = 1;
        rep->depth = 0;
        rep->primNames = 0;
        return Path(std::shared_ptr<const Rep>(std::move(rep)));
    }();
    return root;
}

std::string Path::text() const
{
    if (!rep_)
        return {};
    std::string out(rep_->size, '\0');
    std::size_t end = rep_->size;
    for (const Rep* rep = rep_.get(); rep; rep = rep->parent.get()) {
        end -= rep->element.size();
        out.replace(end, rep->element.size(), rep->element);
    }
    return out;
}

const std::string& Path::elementText() const
{
    static const std::string empty;
    return rep_ ? rep_->element : empty;
}

bool Path::hasVariantSelection() const { return rep_ && rep_->variant; }

bool Path::hasPrefix(const Path& prefix) const
{
    if (prefix.isEmpty() || isEmpty())
        return false;
    if (prefix.isAbsoluteRoot())
        return isAbsolute();
    if (isAbsolute() != prefix.isAbsolute())
        return false;
    if (isAbsolute()) {
        if (rep_->depth < prefix.rep_->depth)
            return false;
        Path up = *this;
        for (std::size_t steps = rep_->depth - prefix.rep_->depth; steps > 0; --steps)
            up.rep_ = up.rep_->parent;
        return up == prefix;
    }
    // Relative paths: a text prefix that ends at an element boundary.
    const std::string& text = rep_->element;
    const std::string& head = prefix.rep_->element;
    if (text.size() < head.size() || text.compare(0, head.size(), head) != 0)
        return false;
    if (text.size() == head.size())
        return true;
    const char next = text[head.size()];
    return next == '/' || next == '.' || next == '{' || next == '[' || head.back() == '}';
}

bool Path::operator==(const Path& other) const
{
    if (rep_ == other.rep_)
        return true;
    // Absolute paths are held once each; relative ones are one element of text.
    if (!rep_ || !other.rep_ || rep_->absolute || other.rep_->absolute)
        return false;
    return rep_->hash == other.rep_->hash && rep_->kind == other.rep_->kind && rep_->element == other.rep_->element;
}

bool Path::operator<(const Path& other) const { return !(*this == other) && text() < other.text(); }

std::string Path::name() const
{
    if (!rep_)
        return {};
    const std::string& element = rep_->element;
    if (!rep_->absolute) {
        const std::size_t start = relativePropertyStart(element, kind());
        switch (kind()) {
        case Kind::ReflexiveRelative: return ".";
        case Kind::Property: return element.substr(start + 1);
        case Kind::RelationalAttribute: return element.substr(element.rfind('.') + 1);
        case Kind::Target: {
            const std::size_t open = element.find('[', start);
            return element.substr(open + 1, element.size() - open - 2);
        }
        case Kind::VariantSelection: {
            const std::size_t equals = element.rfind('=');
            return element.substr(equals + 1, element.size() - equals - 2);
        }
        case Kind::Prim: {
            const std::size_t cut = element.find_last_of("/}");
            return cut == std::string::npos ? element : element.substr(cut + 1);
        }
        default: return {};
        }
    }
    switch (kind()) {
    case Kind::Prim: return element.front() == '/' ? element.substr(1) : element;
    case Kind::VariantSelection: {
        const std::size_t equals = element.find('=');
        return element.substr(equals + 1, element.size() - equals - 2);
    }
    case Kind::Property:
    case Kind::RelationalAttribute: return element.substr(1);
    case Kind::Target: return element.substr(1, element.size() - 2);
    default: return {};
    }
}

Path Path::parent() const
{
    if (!rep_ || kind() == Kind::AbsoluteRoot)
        return {};
    if (rep_->absolute)
        return Path(rep_->parent);
    const std::string& text = rep_->element;
    switch (kind()) {
    case Kind::ReflexiveRelative: return Path("..");
    case Kind::Property: return primPath();
    case Kind::Target: return Path(text.substr(0, text.find('[', relativePropertyStart(text, kind()))));
    case Kind::RelationalAttribute: return Path(text.substr(0, text.rfind('.')));
    case Kind::VariantSelection: return Path(text.substr(0, text.rfind('{')));
    case Kind::Prim: {
        const std::size_t cut = text.find_last_of("/}");
        // A path of parent steps only ("..", "../..") goes one more step up.
        if (text.compare(cut == std::string::npos ? 0 : cut + 1, std::string::npos, "..") == 0)
            return Path(joined({text, "/.."}));
        if (cut == std::string::npos)
            return Path(".");
        if (text[cut] == '}')
            return Path(text.substr(0, cut + 1));
        return Path(text.substr(0, cut));
    }
    default: return {};
    }
}

Path Path::primPath() const
{
    if (rep_ && rep_->absolute) {
        Path path = *this;
        while (path.kind() == Kind::Property || path.kind() == Kind::Target || path.kind() == Kind::RelationalAttribute)
            path.rep_ = path.rep_->parent;
        return path;
    }
    if (!rep_)
        return *this;
    const std::size_t start = relativePropertyStart(rep_->element, kind());
    if (start == std::string::npos)
        return *this;
    if (start == 0)
        return Path(".");
    return Path(rep_->element.substr(0, start));
}

Path Path::appendChild(std::string_view name) const
{
    if (!isValidIdentifier(name))
        return {};
    if (isAbsolute()) {
        switch (kind()) {
        case Kind::AbsoluteRoot:
        case Kind::VariantSelection: return below(std::string(name), Kind::Prim);
        case Kind::Prim: return below(joined({"/", name}), Kind::Prim);
        default: return {};
        }
    }
    switch (kind()) {
    case Kind::VariantSelection: return flat(joined({rep_->element, name}), Kind::Prim);
    case Kind::Prim: return flat(joined({rep_->element, "/", name}), Kind::Prim);
    case Kind::ReflexiveRelative: return flat(std::string(name), Kind::Prim);
    default: return {};
    }
}

Path Path::appendProperty(std::string_view name) const
{
    if (!isValidNamespacedIdentifier(name))
        return {};
    Kind made = Kind::Empty;
    if (isPrimPath() || kind() == Kind::ReflexiveRelative)
        made = Kind::Property;
    else if (kind() == Kind::Target)
        made = Kind::RelationalAttribute;
    if (made == Kind::Empty)
        return {};
    if (isAbsolute())
        return below(joined({".", name}), made);
    if (kind() == Kind::ReflexiveRelative)
        return flat(joined({".", name}), made);
    return flat(joined({rep_->element, ".", name}), made);
}

Path Path::appendVariantSelection(std::string_view set, std::string_view variant) const
{
    if (!isPrimPath())
        return {};
    if (!isAbsolute()) {
        Path result;
        parse(joined({rep_->element, "{", set, "=", variant, "}"}), result);
        return result.kind() == Kind::VariantSelection ? result : Path();
    }
    if (!isValidIdentifier(set))
        return {};
    for (char c : variant)
        if (!isVariantNamePart(c))
            return {};
    return below(joined({"{", set, "=", variant, "}"}), Kind::VariantSelection);
}

Path Path::appendTarget(const Path& target) const
{
    if (kind() != Kind::Property || target.isEmpty())
        return {};
    std::string element = joined({"[", target.text(), "]"});
    return isAbsolute() ? below(std::move(element), Kind::Target)
                        : flat(joined({rep_->element, element}), Kind::Target);
}

} // namespace qvnusd
