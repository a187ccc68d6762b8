// Every output file is written under a temporary name and named only when complete: a write
// that fails half-way (here: past a file size limit, as on a full disk) fails the run and
// leaves nothing under the final name, and no temporary file behind.

#include "tests/app/CliRunner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One qvne process whose output comes through a pipe.
struct LimitedRun {
    pid_t child = -1;
    int output = -1;
    int exitCode = -1;
    std::string text; // standard output and error together
};

// Starts qvne in the folder with every file it writes limited to `limit` bytes. SIGXFSZ is
// ignored in the child, so a write past the limit fails with EFBIG as on a full disk. The
// output goes to a pipe, which the limit does not touch.
LimitedRun startWithFileSizeLimit(const fs::path& folder, const std::vector<std::string>& arguments, rlim_t limit)
{
    std::vector<std::string> words{"qvne"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int channel[2];
    LimitedRun run;
    if (pipe(channel) != 0)
        return run;
    run.child = fork();
    if (run.child == 0) {
        close(channel[0]);
        dup2(channel[1], STDOUT_FILENO);
        dup2(channel[1], STDERR_FILENO);
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        if (chdir(folder.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0)
            _exit(126);
        execv(qvntest::qvneExecutable(), argv.data());
        _exit(127);
    }
    close(channel[1]);
    run.output = channel[0];
    return run;
}

// Reads the run's output to its end and waits for it.
void finishRun(LimitedRun& run)
{
    char buffer[4096];
    for (ssize_t got; run.output >= 0 && (got = read(run.output, buffer, sizeof buffer)) > 0;)
        run.text.append(buffer, static_cast<std::size_t>(got));
    if (run.output >= 0)
        close(run.output);
    int status = 0;
    if (run.child > 0 && waitpid(run.child, &status, 0) == run.child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
}

// A 16 x 16 grid of quads (512 triangles) with normals and UVs: every export of it is far
// longer than the limit below.
std::string gridObj(const std::string& material)
{
    std::string text;
    if (!material.empty())
        text += "mtllib grid.mtl\nusemtl " + material + "\n";
    const int n = 17;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 3) + "\n";
            text += "vt " + std::to_string(x / 16.0) + " " + std::to_string(y / 16.0) + "\n";
        }
    text += "vn 0 0 1\n";
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int a = y * n + x + 1, b = a + 1, c = a + n + 1, d = a + n;
            for (const auto& [i, j, k] : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}})
                text += "f " + std::to_string(i) + "/" + std::to_string(i) + "/1 " + std::to_string(j) + "/" +
                        std::to_string(j) + "/1 " + std::to_string(k) + "/" + std::to_string(k) + "/1\n";
        }
    return text;
}

// A 24-bit BMP of 32 x 32 texels of varied colour (about 3 KiB, and as large as a PNG).
std::string noisyBmp()
{
    const std::uint32_t side = 32, rowBytes = side * 3, pixels = rowBytes * side;
    std::string bmp = "BM";
    auto put32 = [&bmp](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&bmp](std::uint16_t v) {
        bmp += static_cast<char>(v & 0xFF);
        bmp += static_cast<char>(v >> 8);
    };
    put32(54 + pixels);
    put32(0);
    put32(54);
    put32(40);
    put32(side);
    put32(side);
    put16(1);
    put16(24);
    put32(0);
    put32(pixels);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    std::uint32_t state = 12345;
    for (std::uint32_t i = 0; i < pixels; ++i) {
        state = state * 1103515245u + 12345u;
        bmp += static_cast<char>((state >> 16) & 0xFF);
    }
    return bmp;
}

// Regular files under the folder whose names hold the temporary marker.
std::vector<std::string> temporaryFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.path().filename().string().find(".part-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

TEST(FailedWritesTest, NothingIsLeftUnderTheFinalNameOfAFailedWrite)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> absent; // final names that must not exist after the run
    };
    // Each export run writes into a folder of its own, so that the runs can go side by side.
    auto exportOf = [](const std::string& format, const std::string& input = "grid.obj") {
        return std::vector<std::string>{"-i", input, "--read_config", format + ".json", "-o", "out_" + format, "-r"};
    };
    const std::vector<Case> cases = {
        {"glb", exportOf("glb"), {"out_glb/0_glb/grid.glb"}},
        {"gltf", exportOf("gltf"), {"out_gltf/0_gltf/grid.gltf", "out_gltf/0_gltf/grid.data.bin"}},
        {"obj", exportOf("obj"), {"out_obj/0_obj/grid.obj"}},
        {"ply", exportOf("ply"), {"out_ply/0_ply/grid.ply"}},
        {"stl", exportOf("stl"), {"out_stl/0_stl/grid.stl"}},
        {"ctm", exportOf("ctm"), {"out_ctm/0_ctm/grid.ctm"}},
        {"fbx", exportOf("fbx"), {"out_fbx/0_fbx/grid.fbx"}},
        {"usda", exportOf("usda"), {"out_usda/0_usda/grid.usda"}},
        {"usdz", exportOf("usdz"), {"out_usdz/0_usdz/grid.usdz"}},
        {"texture", exportOf("textured", "textured.obj"), {"out_textured/0_gltf/textured.gltf"}},
        {"cache", {"-i", "grid.obj", "--write_qvncache", "grid.qvncache"}, {"grid.qvncache"}},
        {"info", {"-i", "grid.obj", "--write_info", "info.json"}, {"info.json"}},
        {"config", {"--read_config", "glb.json", "--write_config", "config.json"}, {"config.json"}},
        {"metrics", {"-i", "grid.obj", "--write_metrics", "metrics.json"}, {"metrics.json"}},
    };
    qvntest::ScratchFolder scratch("qvn-failed-writes");
    const fs::path& dir = scratch.path();
    qvntest::writeFile(dir / "grid.obj", gridObj(""));
    qvntest::writeFile(dir / "textured.obj", gridObj("noise"));
    qvntest::writeFile(dir / "grid.mtl", "newmtl noise\nmap_Kd noise.bmp\n");
    qvntest::writeFile(dir / "noise.bmp", noisyBmp());
    for (const char* format : {"glb", "gltf", "obj", "ply", "stl", "ctm", "fbx", "usda", "usdz"})
        qvntest::writeFile(dir / (std::string(format) + ".json"),
                           std::string(R"({"export": [{"format": {")") + format + R"(": {}}}]})");
    qvntest::writeFile(dir / "textured.json", R"({"export": [{"format": {"gltf": {}}}]})");

    // A few runs at a time.
    std::vector<LimitedRun> runs(cases.size());
    constexpr std::size_t kInFlight = 4;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i >= kInFlight)
            finishRun(runs[i - kInFlight]);
        runs[i] = startWithFileSizeLimit(dir, cases[i].arguments, 100);
    }
    for (std::size_t i = cases.size() > kInFlight ? cases.size() - kInFlight : 0; i < cases.size(); ++i)
        finishRun(runs[i]);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const LimitedRun& run = runs[i];
        EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.text;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(fs::exists(dir / name)) << c.name << ": " << name << " was left behind";
        EXPECT_EQ(run.text.find("Sanitizer"), std::string::npos) << c.name << "\n" << run.text;
    }
    EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out_textured", missing)) {
        const std::string extension = entry.path().extension().string();
        EXPECT_TRUE(extension != ".png" && extension != ".bmp" && extension != ".jpg")
            << "texture " << entry.path() << " was left behind";
    }
}

} // namespace
