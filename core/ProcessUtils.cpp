/*
 * Gathers helpers around a run: process queries and the worker count, file extensions, setting
 * texts, configuration files and the camera placement for a bounding box. Settings are reached
 * through qvnx::settingsAccess(), and the helpers keep no state of their own between calls.
 * Failures take different paths: the script and colour readers write an error line and go on with
 * a fallback, the configuration functions hand a Result to the caller, and a stream that breaks
 * while a file is written throws.
 */
#include "core/ProcessUtils.h"

#include "core/Files.h"
#include "core/Log.h"
#include "core/SettingsAccess.h"

#include <boost/filesystem/path.hpp>

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Opens the file for writing (truncating it) and lets write fill it. A file that cannot be
// opened is a failure result; a stream that fails while it is written or closed throws.
qvn::Result writeTextFile(const std::string& path, const char* what,
                          const std::function<void(std::ostream&)>& write)
{
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open())
        return qvn::Result::failure("Failed to open file \"" + path + "\" for writing " + what + ".");
    write(out);
    // Closing comes before the check because buffered text may reach the disk only now; a full
    // disk can first show here, and the destructor would swallow that error.
    out.close();
    if (out.fail())
        throw std::runtime_error("Failed to write file \"" + path + "\" for writing " + what + ".");
    return {};
}

} // namespace

namespace qvn {

void setThreadCount(std::int32_t count)
{
    // omp_get_max_threads reports the limit currently in force, so 0 after an earlier call with 4
    // keeps 4. omp_set_num_threads itself needs a positive number.
    if (count < 1)
        count = omp_get_max_threads();
    omp_set_num_threads(count);
}

} // namespace qvn

std::uint64_t getPeakMemory()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0)
        return 0;
    // Linux reports ru_maxrss in kilobytes, so 2048 becomes 2,097,152 bytes. The cast comes first
    // so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u;
}

bool getEnvironmentVariable(const std::string& name, std::string& value)
{
    const char* found = std::getenv(name.c_str());
    if (!found)
        return false;
    // The text is copied, so the caller's string does not depend on later changes to the
    // environment.
    value = found;
    return true;
}

std::string fileExtension(const std::string& text)
{
    // Directories are not told apart from the file name: "a.b/c" gives "b/c", where pathExtension
    // gives an empty text. "x.tar.gz" gives "gz" in both.
    const std::size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

std::string pathExtension(const std::string& path)
{
    const std::string extension = boost::filesystem::path(path).extension().string();
    // The path library returns the extension with its dot, which substr(1) drops; the empty case
    // is returned first because substr(1) on an empty string throws.
    return extension.empty() ? extension : extension.substr(1);
}

std::string readScriptArgument(const std::string& text)
{
    if (text.empty() || text[0] != '@')
        return text;
    const std::string fileName = text.substr(1);
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readWholeFile(fileName, bytes, error)) {
        errorStream(1) << "Could not read script file '" << fileName << "': " << error << std::endl;
        return {};
    }
    // The bytes are taken as they are, including a final line end.
    return std::string(bytes.begin(), bytes.end());
}

void parseDefaultBaseColor(double color[4])
{
    std::istringstream in(qvnx::settingsAccess().stringParameter(qvnx::parameters::kStringDefaultBaseColor));
    double values[3] = {1.0, 1.0, 1.0};
    int count = 0;
    double value = 0.0;
    while (in >> value) {
        if (count < 3)
            values[count] = value;
        // Counting goes on past the third number, though only three are stored, so that a text
        // with four numbers is refused instead of being cut to three.
        ++count;
    }
    if (count != 3) {
        errorStream(1) << "Given setting for default base color must be a whitespace-separated string with three "
                          "values (parsed "
                       << count << "). Falling back to white." << std::endl;
        // Numbers read before the count proved wrong are already in the array, so all three are
        // reset; "0.5 0.5" gives white, not a mix.
        values[0] = values[1] = values[2] = 1.0;
    }
    color[0] = values[0];
    color[1] = values[1];
    color[2] = values[2];
    color[3] = 1.0;
}

// Projects the box onto the camera axes, finds the distance at which its larger extent fills the
// view, and steps back from the box centre along view. The axes are expected to have unit length,
// and aspect and fovY must be above zero because both end up in a divisor.
std::array<double, 3> framingDistance(const std::array<double, 3>& right, const std::array<double, 3>& up,
                                      const std::array<double, 3>& view, const std::array<double, 3>& boxMin,
                                      const std::array<double, 3>& boxMax, double aspect, double fovY)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double lowX = kInf, lowY = kInf, lowZ = kInf;
    double highX = -kInf, highY = -kInf, highZ = -kInf;
    // The bits of corner choose minimum or maximum for x, y and z, so 0 to 7 visits each corner
    // once; corner 5 is (max, min, max).
    for (int corner = 0; corner < 8; ++corner) {
        const std::array<double, 3> point = {(corner & 1) ? boxMax[0] : boxMin[0], (corner & 2) ? boxMax[1] : boxMin[1],
                                             (corner & 4) ? boxMax[2] : boxMin[2]};
        const double x = dot(right, point), y = dot(up, point), z = dot(view, point);
        lowX = std::min(lowX, x);
        highX = std::max(highX, x);
        lowY = std::min(lowY, y);
        highY = std::max(highY, y);
        lowZ = std::min(lowZ, z);
        highZ = std::max(highZ, z);
    }
    // This is the height visible at distance 1. For a box from -1 to 1 on each axis, camera axes
    // along the coordinate axes, aspect 1 and a 90-degree fovY, t is 2 and d is 2 / 2 + 2 / 2 = 2.
    const double t = 2.0 * std::tan(fovY / 2.0);
    // Half the depth is added so that the extent fits at the box's near side, not merely at its
    // centre.
    const double d = std::max((highY - lowY) / t, (highX - lowX) / aspect / t) + (highZ - lowZ) / 2.0;
    std::array<double, 3> position{};
    // The factor 1.01 leaves a small margin; in the example above the camera sits 2.02 from the
    // centre.
    for (int i = 0; i < 3; ++i)
        position[i] = (boxMin[i] + boxMax[i]) / 2.0 + 1.01 * d * view[i];
    return position;
}

void warnMegabyteTargetExport(bool compactedToMegabytes)
{
    if (!compactedToMegabytes)
        return;
    warningStream(2) << "The asset you are exporting has been compacted with a megabyte target. The file format you "
                        "are exporting to does not support that feature and the file size may differ."
                     << std::endl;
}

namespace qvnx {

qvn::Result loadConfigFileList(const std::string& list, std::vector<std::string>& texts)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            // The rest after the last comma is always a name, so "a,,b" gives "a", "" and "b", and
            // an empty list gives one empty name.
            names.push_back(list.substr(start));
            break;
        }
        names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    qvn::Result read = settingsAccess().readConfigFiles(names, texts);
    // Success is returned as a plain default Result; only a failure is passed on as the reader
    // made it.
    return read.ok() ? qvn::Result() : read;
}

qvn::Result writeConfigFile(const std::string& path)
{
    return writeTextFile(path, "config", [](std::ostream& out) { settingsAccess().writeProcessorConfig(out); });
}

qvn::Result writeConfigMetadataFile(const std::string& path)
{
    return writeTextFile(path, "config metadata",
                         [](std::ostream& out) { out << settingsAccess().configMetadata(); });
}

} // namespace qvnx
