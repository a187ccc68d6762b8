#pragma once

// Where the tests find their data, the program they run and the tools they check with.
// The paths are absolute and are compiled into one small generated source of the build
// folder, so that the test sources themselves do not depend on where the tree lies (and a
// compiler cache shared between clones serves them).
namespace qvntest {

// tests/data of the source tree.
const char* testDataDir();

// The source tree's root folder.
const char* sourceDir();

// The qvne executable of this build.
const char* qvneExecutable();

// The script that runs gltf-validator and the package folder that scripts/setup installs it in.
const char* gltfValidatorScript();
const char* gltfValidatorPackage();

} // namespace qvntest
