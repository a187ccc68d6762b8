#pragma once

#include <memory>
#include <utility>

namespace qvn {

// The stand-in used while no implementation of interface I is installed. Each interface
// defines its specialisation next to its declaration; the stand-in reports
// "<feature> is not built yet." on every call.
template <class I>
std::shared_ptr<I> makeNotBuiltService();

// One process-wide implementation of interface I. A lower layer calls a higher one through
// this slot; the higher layer installs its implementation on the main thread before the
// first command (or a test installs a fake). Parallel code only reads the slot.
template <class I>
class Service {
public:
    static void install(std::shared_ptr<I> implementation) { slot() = std::move(implementation); }
    static void uninstall() { slot().reset(); }
    static bool installed() { return static_cast<bool>(slot()); }

    static I& get()
    {
        if (auto& current = slot())
            return *current;
        static const std::shared_ptr<I> standIn = makeNotBuiltService<I>();
        return *standIn;
    }

    // Installs an implementation for the guard's lifetime and puts the previous one back.
    class Guard {
    public:
        explicit Guard(std::shared_ptr<I> implementation) : previous_(std::move(slot()))
        {
            slot() = std::move(implementation);
        }
        ~Guard() { slot() = std::move(previous_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::shared_ptr<I> previous_;
    };

private:
    static std::shared_ptr<I>& slot()
    {
        static std::shared_ptr<I> current;
        return current;
    }
};

} // namespace qvn
