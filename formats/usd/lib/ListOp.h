#pragma once

#include <vector>

namespace qvnusd {

// An edit of a list in one layer: either an explicit list that replaces what weaker layers
// say, or items prepended, appended and deleted. A list op that is not explicit and has no
// items is empty (it changes nothing).
template <class T>
struct ListOp {
    bool isExplicit = false;
    std::vector<T> explicitItems;
    std::vector<T> prependedItems;
    std::vector<T> appendedItems;
    std::vector<T> deletedItems;

    static ListOp makeExplicit(std::vector<T> items)
    {
        ListOp op;
        op.isExplicit = true;
        op.explicitItems = std::move(items);
        return op;
    }

    bool empty() const
    {
        return !isExplicit && prependedItems.empty() && appendedItems.empty() && deletedItems.empty();
    }

    bool operator==(const ListOp&) const = default;
};

} // namespace qvnusd
