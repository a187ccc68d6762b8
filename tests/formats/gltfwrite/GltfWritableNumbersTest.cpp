// Transforms and positions that a 32-bit float cannot hold are refused before anything is
// written, so that no file goes out that glTF readers reject.

#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

namespace gltfwrite_test {
namespace {

class GltfWritableNumbers : public GltfWriteTest {};

// Every case spoils one value of a fresh asset, then checks that the log, the return value and the
// presence of the file agree with each other.
TEST_F(GltfWritableNumbers, ValuesNoFloatHoldsAreRefused)
{
    // Still a finite double, but far beyond the largest float of about 3.4e38, so a check for
    // finite doubles alone would let it through. The 1e37 of the case that succeeds lies below
    // that limit.
    const double huge = 1e308;
    const double nan = std::nan("");
    const struct {
        const char* label;
        std::function<void(qvnx::Asset&)> spoil;
        const char* message; // empty: the write succeeds
    } cases[] = {
        {"sound", [](qvnx::Asset&) {}, ""},
        {"large but a float", [](qvnx::Asset& a) { a.rootNode.children[0].scale = Eigen::Vector3d(1e37, 1e37, 1e37); },
         ""},
        {"scale of 1e308", [&](qvnx::Asset& a) { a.rootNode.children[0].scale = Eigen::Vector3d(huge, huge, huge); },
         "ERROR: Cannot write glTF file: the transform of node ('strip') is not finite or too large for a 32-bit "
         "float.\n"},
        {"matrix of 1e308",
         [&](qvnx::Asset& a) {
             qvnx::Node& node = a.rootNode.children[0];
             // Selects the matrix instead of the separate translation, rotation and scale, so that
             // the check of this form is reached as well.
             node.transformKind = 0;
             // Scales only the diagonal, the corner element included; the zeros stay zero.
             node.matrix = Eigen::Matrix4d::Identity() * huge;
         },
         "ERROR: Cannot write glTF file: the transform of node ('strip') is not finite or too large for a 32-bit "
         "float.\n"},
        {"NaN translation", [&](qvnx::Asset& a) { a.rootNode.children[0].translation.y() = nan; },
         "ERROR: Cannot write glTF file: the transform of node ('strip') is not finite or too large for a 32-bit "
         "float.\n"},
        {"position past the float range", [](qvnx::Asset& a) { (*a.meshes[0]->positions)[4] = -1e39; },
         "ERROR: Cannot write glTF file: mesh #0 has a position that is not finite or too large for a 32-bit "
         "float.\n"},
        {"infinite position",
         [](qvnx::Asset& a) { (*a.meshes[0]->positions)[0] = std::numeric_limits<double>::infinity(); },
         "ERROR: Cannot write glTF file: mesh #0 has a position that is not finite or too large for a 32-bit "
         "float.\n"},
    };
    for (const auto& c : cases) {
        qvnx::Asset asset;
        asset.meshes.push_back(makeStrip(2));
        // Two nodes keep the node transforms from being baked into the positions.
        addMeshNode(asset.rootNode, 0, "strip");
        // Added after "strip", so children[0] in the cases is the node that the expected messages
        // name.
        addMeshNode(asset.rootNode, 0, "other");
        c.spoil(asset);
        // The log is shared by all cases; without this an earlier error would still be in the text
        // compared below.
        log.err.str("");
        const bool written = write(asset, gltfFamilyEntry(1), "model.glb", true);
        // Compares the whole log, so a second error or a stray line fails too, and the sound cases
        // must log nothing.
        EXPECT_EQ(log.err.str(), c.message) << c.label;
        EXPECT_EQ(written, std::string(c.message).empty()) << c.label;
        EXPECT_EQ(std::filesystem::exists(path("model.glb")), written) << c.label;
        if (written) {
            const ValidationOutcome outcome = validateGltfFile(path("model.glb"));
            // Without an installed validator the case still counts, by its message and file checks
            // alone.
            if (outcome.ran) {
                EXPECT_EQ(outcome.errors, 0) << c.label << "\n" << outcome.messages;
            }
            // A file left here would make the next refused case look as if it had written one.
            std::filesystem::remove(path("model.glb"));
        }
    }
}

} // namespace
} // namespace gltfwrite_test
