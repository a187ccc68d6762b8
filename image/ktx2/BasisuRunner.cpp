#include "image/ktx2/BasisuRunner.h"

#include "core/Log.h"
#include "core/Progress.h"
#include "core/TempFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#ifndef QVN_BASISU_DEFAULT
#define QVN_BASISU_DEFAULT ""
#endif

namespace qvnx::image {
namespace {

constexpr const char* kLogName = "basisu.log";
constexpr std::uintmax_t kLogReadLimit = std::uintmax_t{1} << 20;
constexpr int kLogTailLines = 12;
// How long one wait on the program lasts before the progress channel hears of the run.
constexpr std::chrono::milliseconds kHeartbeatSlice{500};

std::mutex configMutex;
BasisuConfig& configStore()
{
    static BasisuConfig config{defaultBasisuProgram(), std::nullopt};
    return config;
}
std::atomic<bool> missingProgramReported{false};

// The last limit bytes of the log.
std::string readLog(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::uintmax_t skip = size > kLogReadLimit ? size - kLogReadLimit : 0;
    in.seekg(static_cast<std::streamoff>(skip));
    std::string text(static_cast<std::size_t>(size - skip), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

std::string lastLines(const std::string& text, int count)
{
    std::size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n')
        --start;
    for (int found = 0; start > 0; --start) {
        if (text[start - 1] == '\n' && ++found == count)
            break;
    }
    return text.substr(start);
}

void reportFailure(const std::string& program, const std::string& reason, const std::string& log)
{
    std::ostream& out = infoStream(4);
    out << "basisu run failed (" << program << "): " << reason << std::endl;
    if (!log.empty()) {
        out << lastLines(log, kLogTailLines);
        if (log.back() != '\n')
            out << std::endl;
    }
}

// Hands every file in the folder to it, so that releasing the folder deletes what the program
// wrote there.
void adoptFolderFiles(qvnio::utils::TempFolder& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder.filePath(), error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code statusError;
        if (!entry->is_directory(statusError))
            folder.filePath(entry->path().filename().string());
    }
}

std::string exitText(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended abnormally";
}

// Starts the program; 0 on success, else the error number.
int spawnProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                 const std::string& logPath, pid_t& pid)
{
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    char* environment[] = {nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return EAGAIN;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return EAGAIN;
    }
    int error = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // No descriptor of ours (log files, sockets) reaches the child.
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    // A clean signal state: nothing blocked, and the signals a parent may ignore at default.
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &empty);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0)
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0)
        error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

pid_t waitRetrying(pid_t pid, int& status, int options)
{
    pid_t result;
    do {
        result = waitpid(pid, &status, options);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A descriptor that becomes readable when the child ends (close-on-exec), or -1 where the
// kernel does not give one; the caller then polls with waitpid.
int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits on the descriptor until the child ends or the time runs out: true when the
// descriptor says the child has ended, false when the time ran out or a signal came.
// failed tells that the wait itself failed, so that the caller falls back to polling.
bool waitOnDescriptor(int descriptor, std::chrono::steady_clock::duration left, bool& failed)
{
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd entry{descriptor, POLLIN, 0};
    const int ready =
        poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(milliseconds, 0, std::numeric_limits<int>::max())));
    failed = ready < 0 && errno != EINTR;
    return ready > 0;
}

} // namespace

std::chrono::milliseconds basisuTimeBound(std::uint64_t level0Texels)
{
    const double seconds = kBasisuSecondsPerUnit * (1.0 + static_cast<double>(level0Texels) / 1.0e6);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

std::string defaultBasisuProgram() { return QVN_BASISU_DEFAULT; }

BasisuConfig basisuConfig()
{
    std::lock_guard<std::mutex> lock(configMutex);
    return configStore();
}

void setBasisuConfig(BasisuConfig config)
{
    std::lock_guard<std::mutex> lock(configMutex);
    configStore() = std::move(config);
    missingProgramReported.store(false);
}

ScopedBasisuConfig::ScopedBasisuConfig(BasisuConfig config) : previous_(basisuConfig())
{
    setBasisuConfig(std::move(config));
}

ScopedBasisuConfig::~ScopedBasisuConfig() { setBasisuConfig(std::move(previous_)); }

BasisuRunner::BasisuRunner() : config_(basisuConfig()) {}

BasisuRunner::BasisuRunner(BasisuConfig config) : config_(std::move(config)) {}

bool BasisuRunner::available() const
{
    struct stat info {};
    const std::string& path = config_.program;
    if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0)
        return true;
    if (!missingProgramReported.exchange(true))
        warningStream(2) << "KTX2 encoder program not found: \"" << path << '"' << std::endl;
    return false;
}

qvn::Result BasisuRunner::run(const std::vector<std::string>& arguments, qvnio::utils::TempFolder& folder,
                              std::uint64_t level0Texels, std::string* log) const
{
    if (log)
        log->clear();
    if (!available())
        return qvn::Result::failure("KTX2 encoder program not found");
    std::string logPath;
    try {
        logPath = folder.filePath(kLogName);
    } catch (...) {
        return qvn::Result::failure("cannot place the log file");
    }
    // The program has been seen to stall on rare runs of tiny images under load; it is
    // deterministic, so a run killed at its bound is tried once more before it counts as a
    // failure.
    bool timedOut = false;
    const qvn::Result first = runOnce(arguments, folder, logPath, level0Texels, log, timedOut);
    if (!timedOut)
        return first;
    infoStream(3) << "basisu is run once more after it was killed at its time bound" << std::endl;
    return runOnce(arguments, folder, logPath, level0Texels, log, timedOut);
}

qvn::Result BasisuRunner::runOnce(const std::vector<std::string>& arguments, qvnio::utils::TempFolder& folder,
                                  const std::string& logPath, std::uint64_t level0Texels, std::string* log,
                                  bool& timedOut) const
{
    const std::string& program = config_.program;
    timedOut = false;
    pid_t pid = -1;
    if (const int error = spawnProgram(program, arguments, folder.filePath(), logPath, pid); error != 0) {
        const std::string reason = "cannot start the program (error " + std::to_string(error) + ")";
        reportFailure(program, reason, {});
        return qvn::Result::failure(reason);
    }

    const auto bound = config_.timeBound ? *config_.timeBound : basisuTimeBound(level0Texels);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The end of the run is noticed at once through a process descriptor; without one, by
    // polling with a pause that grows to 20 ms.
    int descriptor = openProcessDescriptor(pid);
    auto pause = std::chrono::microseconds(500);
    int status = 0;
    bool lost = false;
    bool endSeen = false;
    for (;;) {
        const pid_t done = waitRetrying(pid, status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0) {
            lost = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            waitRetrying(pid, status, 0);
            timedOut = true;
            break;
        }
        // A descriptor that said "ended" of a child that waitpid still sees running would
        // make this loop spin, and one whose wait fails is no use: polling takes over.
        // The wait goes in slices, each followed by a heartbeat on the progress channel: a
        // long encoding is a step that reports, so the run's keepalive goes on.
        progressHeartbeat();
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kHeartbeatSlice);
        bool failed = endSeen;
        if (descriptor >= 0 && !failed)
            endSeen = waitOnDescriptor(descriptor, slice, failed);
        if (descriptor >= 0 && failed) {
            close(descriptor);
            descriptor = -1;
        }
        if (descriptor < 0) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, slice));
            pause = std::min(pause * 2, std::chrono::microseconds(20000));
        }
    }
    if (descriptor >= 0)
        close(descriptor);
    if (lost) {
        // Someone else reaped the child; its outcome is unknown, so this is no success.
        adoptFolderFiles(folder);
        reportFailure(program, "the process was lost", {});
        return qvn::Result::failure("the process was lost");
    }

    adoptFolderFiles(folder);
    const std::string text = readLog(logPath);
    if (log)
        *log = text;
    if (timedOut) {
        const std::string reason = "killed after its time bound of " + std::to_string(bound.count()) + " ms";
        reportFailure(program, reason, text);
        return qvn::Result::failure(reason);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string reason = exitText(status);
        reportFailure(program, reason, text);
        return qvn::Result::failure(reason);
    }
    return {};
}

} // namespace qvnx::image
