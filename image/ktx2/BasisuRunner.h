#pragma once

#include "core/Result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvnio::utils {
class TempFolder;
}

// The driver of the Basis Universal command-line program (basisu), which encodes and unpacks
// the Basis payloads of KTX2 textures. It runs as a child process with an argument vector
// (never a shell), standard input from /dev/null, standard output and error into a log file
// in a private folder that is also its working folder, an empty environment and a time bound.
namespace qvnx::image {

// The time bound of one run: this many seconds, plus as many again per megapixel of the
// image's level 0.
inline constexpr double kBasisuSecondsPerUnit = 60.0;
std::chrono::milliseconds basisuTimeBound(std::uint64_t level0Texels);

// The program to run and, for tests, a time bound that replaces the computed one. Set on the
// main thread only (between commands, or by a test), read by every run.
struct BasisuConfig {
    std::string program;
    std::optional<std::chrono::milliseconds> timeBound;
};
// The built-in program path (the one the set-up script installs into the build tree).
std::string defaultBasisuProgram();
BasisuConfig basisuConfig();
// Replaces the configuration; the next missing-program warning is printed again.
void setBasisuConfig(BasisuConfig config);

// Sets a configuration for the life of the object and restores the previous one after.
class ScopedBasisuConfig {
public:
    explicit ScopedBasisuConfig(BasisuConfig config);
    ~ScopedBasisuConfig();
    ScopedBasisuConfig(const ScopedBasisuConfig&) = delete;
    ScopedBasisuConfig& operator=(const ScopedBasisuConfig&) = delete;

private:
    BasisuConfig previous_;
};

class BasisuRunner {
public:
    // With the process-wide configuration.
    BasisuRunner();
    explicit BasisuRunner(BasisuConfig config);

    const std::string& program() const { return config_.program; }

    // True when the program is an executable regular file. Otherwise the first call in a run
    // writes `KTX2 encoder program not found: "<path>"` to the warning stream.
    bool available() const;

    // Runs the program with the arguments inside the folder, its output going to
    // "basisu.log" there. Success is exit status 0 within the time bound; a run past the
    // bound is killed and reaped, and tried once more. Every file the program leaves in the folder is handed to
    // the folder for deletion. On failure the reason and the log's last lines go to the
    // verbose info stream. log, when given, receives the log's text (its last 1 MiB).
    qvn::Result run(const std::vector<std::string>& arguments, qvnio::utils::TempFolder& folder,
                    std::uint64_t level0Texels, std::string* log = nullptr) const;

private:
    // One run of the program; timedOut tells whether it was killed at its bound.
    qvn::Result runOnce(const std::vector<std::string>& arguments, qvnio::utils::TempFolder& folder,
                        const std::string& logPath, std::uint64_t level0Texels, std::string* log, bool& timedOut) const;

    BasisuConfig config_;
};

} // namespace qvnx::image
