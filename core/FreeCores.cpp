#include "core/FreeCores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

namespace qvn {

namespace {

namespace fs = std::filesystem;

// A whole, non-negative decimal number that fills the text (surrounding white space allowed);
// -1 for anything else, "-1" included.
long long wholeNumber(const std::string& text)
{
    std::istringstream in(text);
    long long value = -1;
    if (!(in >> value) || value < 0)
        return -1;
    in >> std::ws;
    return in.eof() ? value : -1;
}

int coresOf(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    const long long cores = quota / period + (quota % period != 0 ? 1 : 0);
    return int(std::min<long long>(cores, std::numeric_limits<int>::max()));
}

// The whole file as text, empty when it cannot be read. The files read here are a line long.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

int tighter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The tightest quota over a group's folder and its parents up to the hierarchy's root. `read`
// gives the quota of one folder (0 for none).
template <typename ReadQuota>
int quotaUpTo(const fs::path& root, const std::string& group, ReadQuota read)
{
    // The group path is absolute within the hierarchy; a path that climbs out of it is not
    // followed.
    const fs::path relative = fs::path(group).relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..")
        return read(root);
    fs::path folder = root / relative;
    std::error_code error;
    if (relative.empty() || !fs::is_directory(folder, error))
        return read(root);
    int cores = 0;
    for (fs::path step = relative;; step = step.parent_path()) {
        cores = tighter(cores, read(root / step));
        if (step.empty() || step == step.parent_path())
            break;
    }
    return cores;
}

} // namespace

int cpuMaxCores(const std::string& cpuMax)
{
    std::istringstream in(cpuMax);
    std::string quota;
    std::string period;
    if (!(in >> quota >> period) || quota == "max")
        return 0;
    return coresOf(wholeNumber(quota), wholeNumber(period));
}

int cfsQuotaCores(const std::string& quota, const std::string& period)
{
    return coresOf(wholeNumber(quota), wholeNumber(period));
}

int cgroupQuotaCores(const std::filesystem::path& cgroupRoot, const std::string& selfCgroup)
{
    int cores = 0;
    std::istringstream lines(selfCgroup);
    std::string line;
    // Each line: hierarchy id, controller list, group path ("0::/user.slice" for the unified
    // hierarchy, "4:cpu,cpuacct:/batch/7" for a v1 controller).
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty()) {
            cores = tighter(cores, quotaUpTo(cgroupRoot, group, [](const fs::path& folder) {
                                return cpuMaxCores(fileText(folder / "cpu.max"));
                            }));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ','))
            cpu = cpu || name == "cpu";
        if (!cpu)
            continue;
        for (const char* mount : {"cpu", "cpu,cpuacct", "cpuacct,cpu"}) {
            std::error_code error;
            if (!fs::is_directory(cgroupRoot / mount, error))
                continue;
            cores = tighter(cores, quotaUpTo(cgroupRoot / mount, group, [](const fs::path& folder) {
                                return cfsQuotaCores(fileText(folder / "cpu.cfs_quota_us"),
                                                     fileText(folder / "cpu.cfs_period_us"));
                            }));
            break;
        }
    }
    return cores;
}

int affinityCores()
{
    // The set grows until it holds every processor the kernel knows of.
    for (std::size_t cpus = 1024; cpus <= (std::size_t(1) << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            return 1;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int status = sched_getaffinity(0, size, set);
        const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
        const bool tooSmall = status != 0 && errno == EINVAL;
        CPU_FREE(set);
        if (!tooSmall)
            return std::max(1, count);
    }
    return 1;
}

int defaultThreadCount()
{
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream text;
    text << in.rdbuf();
    const int quota = cgroupQuotaCores("/sys/fs/cgroup", text.str());
    const int cores = affinityCores();
    return quota > 0 ? std::min(cores, quota) : cores;
}

} // namespace qvn
