/*
 * Runs the validator script under node on one file and turns its JSON report into an outcome. The
 * child's output goes to files in a scratch folder, which are read back once it has exited, so no
 * pipe has to be drained while it runs. Each step that fails returns early with ran still false
 * and the reason in messages. As errors is 0 in that case too, a caller has to check ran before it
 * reads errors.
 */
#include "tests/formats/gltfwrite/GltfValidator.h"

#include "tests/core/TestFolder.h"
#include "tests/support/TestPaths.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// POSIX leaves this declaration to the program; the child gets our environment through it.
extern char** environ;

namespace gltfwrite_test {

namespace {

constexpr const char* kSetupHint = " Run scripts/setup, which installs gltf-validator into build/tools/.";

} // namespace

ValidationOutcome validateGltfFile(const std::filesystem::path& file)
{
    ValidationOutcome outcome;
    const std::filesystem::path package = qvntest::gltfValidatorPackage();
    const std::filesystem::path script = qvntest::gltfValidatorScript();
    if (!std::filesystem::exists(package / "package.json")) {
        outcome.messages = "gltf-validator is not installed at " + package.string() + "." + kSetupHint;
        return outcome;
    }

    qvntest::ScratchFolder scratch("qvn-gltf-validator");
    const std::string out = (scratch.path() / "report.json").string();
    const std::string err = (scratch.path() / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    // The actions are carried out in the child before node starts, so our own standard streams
    // stay as they are.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments = {"node", script.string(), package.string(), file.string()};
    std::vector<char*> argv;
    // argv points into the strings of arguments, so that vector must stay unchanged until the
    // spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // Searches PATH for node and returns the error number itself instead of setting errno.
    const int spawned = posix_spawnp(&child, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.messages = "cannot start node." + std::string(kSetupHint);
        return outcome;
    }
    int status = 0;
    // A signal can interrupt the wait; status is only filled in once the call succeeds.
    while (waitpid(child, &status, 0) < 0) {
    }
    outcome.report = qvntest::readFile(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.messages = "the validator failed: " + qvntest::readFile(err);
        return outcome;
    }
    // The last argument turns exceptions off: text that is not JSON gives a discarded value.
    const nlohmann::json report = nlohmann::json::parse(outcome.report, nullptr, false);
    if (report.is_discarded() || !report.contains("issues")) {
        outcome.messages = "the validator printed no report: " + outcome.report;
        return outcome;
    }
    outcome.ran = true;
    outcome.errors = report["issues"].value("numErrors", 0);
    for (const auto& message : report["issues"].value("messages", nlohmann::json::array())) {
        // Severity 0 is an error; warnings and hints are left out of messages.
        if (message.value("severity", 0) == 0)
            outcome.messages += message.value("code", std::string()) + " at " +
                                message.value("pointer", std::string()) + ": " +
                                message.value("message", std::string()) + "\n";
    }
    return outcome;
}

} // namespace gltfwrite_test
