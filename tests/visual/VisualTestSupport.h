#pragma once

// What the visual tests share: one source per test suite, and the run of a road on it with its
// scores checked against a floor.

#include "tests/support/TestPaths.h"
#include "tests/visual/support/Roads.h"
#include "tests/visual/support/VisualAssets.h"
#include "tests/visual/support/VisualCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace visual_test {

// Small renderings keep the tests cheap under the sanitizers; one sample per pixel is enough
// when source and result are rendered alike.
inline qvnvisual::RenderSetup testRenderSetup()
{
    qvnvisual::RenderSetup setup;
    setup.size = 128;
    setup.samples = 1;
    return setup;
}

// The small versions of the generated assets, by name: "vehicle", "pbr shell", "box scene",
// "character", "skinned stand-in".
inline qvnvisual::VisualScene testAsset(const std::string& name)
{
    if (name == "vehicle")
        return qvnvisual::makeVehicle(8, 64);
    if (name == "pbr shell")
        return qvnvisual::makePbrShell(4000, 128);
    if (name == "box scene")
        return qvnvisual::makeBoxScene(20);
    if (name == "character")
        return qvnvisual::makeSkinnedCharacter(8);
    if (name == "skinned stand-in")
        return qvnvisual::makeSkinnedStandIn(8);
    ADD_FAILURE() << "no test asset " << name;
    return {};
}

struct RoadOutcome {
    qvnvisual::RoadRun run;
    qvnvisual::Comparison comparison;
};

// Runs the road, compares its result with the source and prints the scores (they are the
// figures the floors were set from). A failed run or comparison is a test failure.
inline RoadOutcome runAndCompare(const qvnvisual::SourceUnderTest& source, const qvnvisual::Road& road)
{
    RoadOutcome outcome;
    EXPECT_EQ(source.error(), "");
    outcome.run = source.run(qvntest::qvneExecutable(), road);
    EXPECT_EQ(outcome.run.exitCode, 0) << road.name << "\n" << outcome.run.out << outcome.run.err;
    if (outcome.run.result.empty()) {
        ADD_FAILURE() << road.name << ": no result file\n" << outcome.run.out << outcome.run.err;
        return outcome;
    }
    outcome.comparison = source.compare(outcome.run.result);
    EXPECT_EQ(outcome.comparison.error, "") << road.name;
    const qvnvisual::Comparison& c = outcome.comparison;
    std::string views;
    for (std::size_t i = 0; i < c.ssim.size(); ++i)
        views += " " + std::to_string(c.ssim[i]).substr(0, 5);
    std::printf(
        "[visual] %s: SSIM mean %.3f worst %.3f (views%s), overlap worst %.3f; %llu materials, %llu "
        "textures, %llu triangles, %llu bytes (source %llu materials, %llu textures, %llu triangles); qvne %.1f s\n",
        road.name.c_str(), c.meanSsim, c.worstSsim, views.c_str(), c.worstOverlap,
        (unsigned long long)c.counts.materials, (unsigned long long)c.counts.textures,
        (unsigned long long)c.counts.triangles, (unsigned long long)c.counts.bytes,
        (unsigned long long)source.counts().materials, (unsigned long long)source.counts().textures,
        (unsigned long long)source.counts().triangles, outcome.run.seconds);
    return outcome;
}

// Every material of the source is in the result under its name, with a texture on each slot
// that had one.
inline void expectMaterialsKept(const qvnvisual::AssetCounts& source, const qvnvisual::AssetCounts& result)
{
    EXPECT_GE(result.materials, source.materials);
    EXPECT_GE(result.textures, source.textures);
    for (const auto& [name, slots] : source.texturedSlots) {
        const auto found = result.texturedSlots.find(name);
        if (found == result.texturedSlots.end()) {
            ADD_FAILURE() << "material \"" << name << "\" is missing";
            continue;
        }
        for (int slot : slots)
            EXPECT_TRUE(found->second.count(slot)) << "material \"" << name << "\" lost its texture on slot " << slot;
    }
}

// What a road must keep of its source's look: the lowest SSIM and silhouette overlap of any
// view, and whether every material and texture survives.
struct Floor {
    double ssim = 0.0;
    double overlap = 0.0;
    bool keepsMaterials = false;
};

// Runs the road on the small version of the asset and checks the result against the floor.
// The side-by-side picture of a failing check (of every check with QVN_VISUAL_KEEP set) is
// kept in the temporary folder for a look.
inline void expectLooksLikeSource(const std::string& asset, const qvnvisual::Road& road, const Floor& floor)
{
    qvnvisual::WorkFolder folder("qvn-visual-test");
    const qvnvisual::SourceUnderTest source(testAsset(asset), folder.path(), testRenderSetup());
    ASSERT_EQ(source.error(), "");
    const RoadOutcome outcome = runAndCompare(source, road);
    const qvnvisual::Comparison& c = outcome.comparison;
    ASSERT_EQ(c.ssim.size(), source.images().size()) << asset << ", " << road.name;
    EXPECT_GE(c.worstSsim, floor.ssim) << asset << ", " << road.name;
    EXPECT_GE(c.worstOverlap, floor.overlap) << asset << ", " << road.name;
    if (floor.keepsMaterials)
        expectMaterialsKept(source.counts(), c.counts);
    if (::testing::Test::HasFailure() || std::getenv("QVN_VISUAL_KEEP") != nullptr) {
        folder.keep();
        const std::filesystem::path picture = folder.path() / "side-by-side.png";
        qvnvisual::writeSideBySide(picture, source.images(), c.images);
        std::printf("[visual] source above, result below: %s\n", picture.c_str());
    }
}

} // namespace visual_test
