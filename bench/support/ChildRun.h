#pragma once

// Work run once in a forked child process, with a plain record sent back through a pipe. A
// fresh child keeps what the work allocates out of the benchmark's own process, and its
// resident-memory figures are its own.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <type_traits>

namespace qvnbench {

// Runs `work(record)` in a child and copies the record back. False when the child cannot be
// started, the work returns false (the record it filled still comes back, for a message), or
// the child dies before it has sent the record (the record is left as it was).
template <typename Record, typename Work>
bool runInChild(Work&& work, Record& record)
{
    static_assert(std::is_trivially_copyable_v<Record>, "the record crosses a pipe as bytes");
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    if (child == 0) {
        close(channel[0]);
        Record result{};
        const bool ok = work(result);
        const char flag = ok ? 1 : 0;
        if (::write(channel[1], &flag, 1) != 1 || ::write(channel[1], &result, sizeof result) != sizeof result)
            std::_Exit(1);
        std::_Exit(0);
    }
    close(channel[1]);
    char flag = 0;
    Record received{};
    bool ok = ::read(channel[0], &flag, 1) == 1;
    // A large record may arrive in pieces.
    auto* bytes = reinterpret_cast<char*>(&received);
    std::size_t got = 0;
    while (ok && got < sizeof received) {
        const ssize_t n = ::read(channel[0], bytes + got, sizeof received - got);
        if (n <= 0)
            ok = false;
        else
            got += std::size_t(n);
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok)
        record = received;
    return ok && flag == 1;
}

} // namespace qvnbench
