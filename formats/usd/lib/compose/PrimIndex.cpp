#include "formats/usd/lib/compose/PrimIndex.h"

#include <string>
#include <string_view>

namespace qvnusd {

bool hasPathPrefix(const Path& path, const Path& prefix) { return path.hasPrefix(prefix); }

Path replacePathPrefix(const Path& path, const Path& from, const Path& to)
{
    if (from.isEmpty() || to.isEmpty() || !hasPathPrefix(path, from))
        return {};
    if (path == from)
        return to;
    const std::string pathText = path.text();
    std::string_view rest = std::string_view(pathText).substr(from.isAbsoluteRoot() ? 1 : from.textSize());
    std::string result;
    if (to.isAbsoluteRoot()) {
        if (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        result = "/";
    } else {
        result = to.text();
        // A path below the root or below a variant selection goes on with its own separator.
        if (from.isAbsoluteRoot() || (from.isVariantSelectionPath() && !rest.empty() && rest.front() != '.'))
            result += '/';
    }
    result.append(rest);
    return Path(result);
}

Path withoutVariantSelections(const Path& path)
{
    if (!path.hasVariantSelection())
        return path;
    const std::string text = path.text();
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '{') {
            plain += text[at];
            continue;
        }
        at = text.find('}', at);
        if (at == std::string::npos)
            return {};
        const bool nameFollows = at + 1 < text.size() && text[at + 1] != '.' && text[at + 1] != '{' &&
                                 text[at + 1] != '/' && text[at + 1] != '[';
        if (nameFollows)
            plain += '/';
    }
    return Path(plain);
}

Path makeAbsolutePath(const Path& path, const Path& anchor)
{
    if (path.isAbsolute() || path.isEmpty())
        return path;
    std::string base = anchor.text();
    const std::string pathText = path.text();
    std::string_view rest(pathText);
    while (rest == ".." || rest.substr(0, 3) == "../") {
        if (base == "/")
            return {};
        const std::size_t slash = base.rfind('/');
        base = slash == 0 ? "/" : base.substr(0, slash);
        rest.remove_prefix(rest.size() >= 3 ? 3 : 2);
    }
    if (rest == "." || rest.substr(0, 2) == "./")
        rest.remove_prefix(rest.size() >= 2 ? 2 : 1);
    if (rest.empty())
        return Path(base);
    if (rest.front() == '.')
        return Path(base + std::string(rest));
    return Path((base == "/" ? base : base + "/") + std::string(rest));
}

std::vector<int> PrimIndex::strengthOrder() const
{
    std::vector<int> order;
    order.reserve(nodes.size());
    // Specialized opinions are the weakest of all: their subtrees wait until the rest is
    // listed, in the order they were met.
    std::vector<int> specialized{0};
    for (std::size_t next = 0; next < specialized.size(); ++next) {
        std::vector<int> pending{specialized[next]};
        while (!pending.empty()) {
            const int node = pending.back();
            pending.pop_back();
            order.push_back(node);
            const auto& children = nodes[static_cast<std::size_t>(node)].children;
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                if (nodes[static_cast<std::size_t>(*child)].arc != ArcKind::Specialize)
                    pending.push_back(*child);
            }
            for (const int child : children)
                if (nodes[static_cast<std::size_t>(child)].arc == ArcKind::Specialize)
                    specialized.push_back(child);
        }
    }
    return order;
}

void PrimIndex::collectSpecs()
{
    layerRecords.clear();
    for (const int index : strengthOrder()) {
        const PrimIndexNode& node = nodes[static_cast<std::size_t>(index)];
        if (node.inert)
            continue;
        for (const LayerStackEntry& entry : node.layerStack->layers()) {
            if (const PrimSpec* layerRecord = entry.layer->prim(node.path))
                layerRecords.push_back(PrimSpecRef{entry.layer.get(), layerRecord, node.path,
                                                   concatenateOffsets(node.offset, entry.offset), index});
        }
    }
}

Path PrimIndex::mapToStage(int node, const Path& path) const
{
    const PrimIndexNode& site = nodes[static_cast<std::size_t>(node)];
    return replacePathPrefix(path, site.mapFrom, site.mapTo);
}

} // namespace qvnusd
