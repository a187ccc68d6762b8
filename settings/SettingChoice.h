#pragma once

#include "settings/SettingValues.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace qvnx::settings {

// A setting that holds exactly one of its alternative records (a schema "oneOf"), given in
// index order. A choice record derives from one instance and adds no member.
//
// Construction, copies, moves and assignments follow std::variant:
// - default construction holds alternative 0 with its built-in defaults;
// - a copy or move of a choice holding i holds a copy of i; one holding none holds none;
// - assigning the same alternative assigns it member-wise; another alternative is destroyed
//   first and the new one built in its place (index 255 in between);
// - copy assignment of another alternative first makes a temporary copy, so a copy that fails
//   leaves the target unchanged. std::variant does so only for alternatives whose move cannot
//   throw, which is why every alternative must be nothrow-move-constructible; this also keeps
//   the move of every record noexcept.
template <class... A>
class SettingChoice : public SettingBase {
    static_assert(sizeof...(A) >= 1 && sizeof...(A) < 255, "a choice has 1 to 254 alternatives");
    static_assert((std::is_nothrow_move_constructible_v<A> && ...),
                  "choice alternatives must be nothrow-move-constructible");

public:
    using ChoiceBase = SettingChoice;
    using Alternatives = std::variant<A...>;
    template <std::size_t I>
    using Alternative = std::variant_alternative_t<I, Alternatives>;

    static constexpr std::size_t kAlternativeCount = sizeof...(A);
    // `index()` when the choice holds no alternative.
    static constexpr std::uint8_t kNoAlternative = 255;

    SettingChoice() = default;

    // 0 to n-1, or 255 when no alternative is held (after a failed construction inside an
    // assignment, or after destroyAlternative).
    std::uint8_t index() const noexcept
    {
        return alternatives_.valueless_by_exception() ? kNoAlternative
                                                      : static_cast<std::uint8_t>(alternatives_.index());
    }

    const Alternatives& alternatives() const noexcept { return alternatives_; }

    // The held alternative I; std::bad_variant_access when another one (or none) is held.
    template <std::size_t I>
    Alternative<I>& get()
    {
        return std::get<I>(alternatives_);
    }
    template <std::size_t I>
    const Alternative<I>& get() const
    {
        return std::get<I>(alternatives_);
    }

    // The held alternative of type T, or null.
    template <class T>
    T* getIf() noexcept
    {
        return std::get_if<T>(&alternatives_);
    }
    template <class T>
    const T* getIf() const noexcept
    {
        return std::get_if<T>(&alternatives_);
    }

    // Puts alternative I in place: assigned member-wise when I is already held, otherwise the
    // held alternative is destroyed and I is move-constructed into its place.
    template <std::size_t I>
    void emplaceAlternative(Alternative<I>&& alternative)
    {
        if (index() == I)
            std::get<I>(alternatives_) = std::move(alternative);
        else
            alternatives_.template emplace<I>(std::move(alternative));
    }

    // The same for whatever alternative `read` holds (none: the choice then holds none).
    void emplaceAlternative(Alternatives&& read) { alternatives_ = std::move(read); }

    // Destroys the held alternative; the choice then holds none (index 255).
    void destroyAlternative() noexcept
    {
        if (alternatives_.valueless_by_exception())
            return;
        // std::variant has no reset: an emplace whose construction throws leaves it empty.
        try {
            alternatives_.template emplace<0>(Vacate{});
        } catch (const Vacate&) {
        }
    }

private:
    struct Vacate {
        [[noreturn]] operator Alternative<0>() const { throw Vacate{}; }
    };

    Alternatives alternatives_;
};

template <class T>
concept ChoiceSetting = requires
{
    typename T::ChoiceBase;
}
&&std::is_base_of_v<typename T::ChoiceBase, T>;

} // namespace qvnx::settings
