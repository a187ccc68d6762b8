#pragma once

// Runs a piece of work in a child process and hands a plain record back through a pipe, so
// that time and peak memory figures are those of a fresh process, free of what the benchmark
// has allocated before.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <type_traits>

namespace qvnbench {

// The record `work` returns in the child (it fills what it measures), or nothing when the
// child could not be started, died or reported a failure (`work` returns false).
template <typename Record, typename Work>
std::optional<Record> recordFromChild(Work&& work)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(channel[0]);
        Record record{};
        const bool ok = work(record);
        const bool sent = ok && ::write(channel[1], &record, sizeof record) == static_cast<ssize_t>(sizeof record);
        std::_Exit(sent ? 0 : 1);
    }
    close(channel[1]);
    Record record{};
    const bool received = ::read(channel[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return record;
}

} // namespace qvnbench
