#pragma once

#include "material/AttributeSlot.h"

#include <cstdint>
#include <initializer_list>

namespace qvnmat {

// A set of slot numbers as a bit mask, for the support tables of the material kinds.
// Numbers outside 0 to 51 are never members.
class SlotSet {
public:
    constexpr SlotSet() = default;
    constexpr SlotSet(std::initializer_list<int> slots)
    {
        for (const int slot : slots)
            bits_ |= bit(slot);
    }
    // The slots first to last, both included.
    static constexpr SlotSet range(int first, int last)
    {
        SlotSet set;
        for (int slot = first; slot <= last; ++slot)
            set.bits_ |= bit(slot);
        return set;
    }
    constexpr SlotSet operator|(SlotSet other) const
    {
        SlotSet set;
        set.bits_ = bits_ | other.bits_;
        return set;
    }
    constexpr bool contains(AttributeSlot slot) const
    {
        const int number = static_cast<int>(slot);
        return number >= 0 && number < SlotEnd && (bits_ & bit(number)) != 0;
    }

private:
    static constexpr std::uint64_t bit(int slot)
    {
        return (slot >= 0 && slot < SlotEnd) ? (std::uint64_t{1} << slot) : 0;
    }
    std::uint64_t bits_ = 0;
};

} // namespace qvnmat
