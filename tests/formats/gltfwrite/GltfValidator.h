#pragma once

// Runs the independent glTF validator (the npm package gltf-validator that scripts/setup
// installs) on a written file, as a child process with an argument vector and no shell.

#include <filesystem>
#include <string>

namespace gltfwrite_test {

struct ValidationOutcome {
    bool ran = false;     // the validator ran and printed a report
    int errors = 0;       // issues.numErrors
    std::string messages; // the error messages, one a line, or why it did not run
    std::string report;   // the whole report as JSON text
};

ValidationOutcome validateGltfFile(const std::filesystem::path& file);

} // namespace gltfwrite_test
