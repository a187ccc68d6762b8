// The built-in lookup image, default irradiance faces and shadow directions.

#include "raytrace/render/RenderTables.h"
#include "image/texturefiles/TextureLibraries.h"
#include "tests/raytrace/render/BrdfLookupIntegration.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::array<std::uint8_t, 3>;

// Reads one texel of the built-in image, stored row by row, as three bytes. There is no range
// check here, so callers keep column and row below the image's sides, and the image has to be RGB8
// for three bytes per texel to be right.
Bytes lookupBytes(std::size_t column, std::size_t row)
{
    const qvnmat::Image& image = qvn::brdfLookupImage();
    const std::uint8_t* texel = image.texelAddress(row * image.width + column);
    return {texel[0], texel[1], texel[2]};
}

std::filesystem::path committedLookupPath()
{
    return std::filesystem::path(qvntest::testDataDir()) / ".." / ".." / "raytrace" / "render" / "tables" /
           "brdf-lookup.png";
}

// The whole image from the generator, written as the committed PNG.
void rewriteLookupPng()
{
    constexpr std::size_t n = qvn::kBrdfLookupSize;
    std::vector<std::uint8_t> pixels(n * n * 3);
    for (std::size_t row = 0; row < n; ++row)
        for (std::size_t column = 0; column < n; ++column) {
            const Bytes texel = rendertest::lookupTexel(column, row, n);
            // Rows are packed without padding, three bytes per texel. With n = 4, column 2 of row
            // 1 would start at byte 3 * (4 + 2) = 18.
            std::copy(texel.begin(), texel.end(), pixels.begin() + std::ptrdiff_t(3 * (row * n + column)));
        }
    std::uint8_t* png = nullptr;
    std::size_t size = 0;
    // A failed ASSERT returns from this helper only, and the calling test then carries on with its
    // comparison. ASSERT also requires the function to return void.
    ASSERT_TRUE(qvnx::image::codec::encodePngMemory(pixels.data(), n, n, 3, png, size));
    std::ofstream out(committedLookupPath(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(png), std::streamsize(size));
    // The encoded buffer belongs to the caller. It is released before the last check, because a
    // failing ASSERT returns at once and would leak it.
    std::free(png);
    ASSERT_TRUE(out.good());
}

TEST(RenderTables, LookupImageMatchesItsGenerator)
{
    // Only the exact value 1 rewrites the file. The null test comes first because a string_view
    // must not be made from a null pointer. The bytes built into the program do not change with
    // the file, so a rewrite that alters the image still fails below until the next build.
    const char* update = std::getenv("QVN_UPDATE_GOLDEN");
    if (update && std::string_view(update) == "1")
        rewriteLookupPng();
    const qvnmat::Image& image = qvn::brdfLookupImage();
    ASSERT_EQ(image.width, qvn::kBrdfLookupSize);
    ASSERT_EQ(image.height, qvn::kBrdfLookupSize);
    ASSERT_EQ(image.pixelType, qvnmat::RGB8);
    // The built-in bytes are the committed file.
    std::ifstream in(committedLookupPath(), std::ios::binary);
    // Stream buffer iterators copy raw bytes, whereas formatted reading would skip those that look
    // like white space.
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto embedded = qvn::brdfLookupPng();
    // std::equal is given no end for the second range, so the sizes have to agree before it runs.
    ASSERT_EQ(file.size(), embedded.size()) << "rebuild after regenerating the lookup image";
    EXPECT_TRUE(std::equal(file.begin(), file.end(), reinterpret_cast<const char*>(embedded.data())));

    // The fixed seed picks the same 64 texels on each run, so a failure can be repeated. One step
    // of tolerance per channel allows for rounding differences.
    std::mt19937 twister(67u);
    for (int i = 0; i < 64; ++i) {
        const std::size_t column = twister() % qvn::kBrdfLookupSize, row = twister() % qvn::kBrdfLookupSize;
        const Bytes expected = rendertest::lookupTexel(column, row, qvn::kBrdfLookupSize);
        const Bytes actual = lookupBytes(column, row);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(int(actual[c]), int(expected[c]), 1) << "texel " << column << ", " << row << " channel " << c;
    }
}

TEST(RenderTables, LookupImageTellingTexels)
{
    struct Case {
        std::size_t column, row;
        Bytes expected;
    };
    // Scale and bias match the reference texels; the sheen albedo integrated with the
    // shading's own Charlie visibility is 48 at (256, 256) and 179 at (0, 511), where the
    // reference has 81 and 140.
    const Case cases[] = {
        {0, 0, {1, 255, 255}},    {511, 0, {255, 0, 0}},   {256, 256, {212, 6, 48}},
        {0, 511, {239, 12, 179}}, {511, 511, {79, 0, 41}},
    };
    // These expectations are literals, so an error shared by the generator and the stored image
    // still shows up here, which the generator comparison could not reveal.
    for (const Case& c : cases) {
        const Bytes actual = lookupBytes(c.column, c.row);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(int(actual[i]), int(c.expected[i]), 3)
                << "texel " << c.column << ", " << c.row << " channel " << i;
    }
}

TEST(RenderTables, IrradianceFaceCentresAreExact)
{
    const auto& faces = qvn::defaultIrradianceFaces();
    for (std::size_t f = 0; f < 6; ++f) {
        ASSERT_EQ(faces[f].width, qvn::kIrradianceFaceSize);
        ASSERT_EQ(faces[f].pixelType, qvnmat::RGB8);
        // The index is row 32, column 32. This texel has to equal its table entry exactly, with no
        // rounding tolerance.
        const std::uint8_t* centre = faces[f].texelAddress(32 * qvn::kIrradianceFaceSize + 32);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(centre[c], qvn::kDefaultIrradianceCentres[f][c]) << "face " << f;
    }
    // A bright sky over a darker ground.
    EXPECT_GT(faces[2].texelAddress(0)[1], faces[3].texelAddress(0)[1]);
}

TEST(RenderTables, ShadowDirectionsLieNearUpAndRepeat)
{
    // Two separate draws have to agree value for value, so the directions may not depend on state
    // left over from an earlier call.
    const std::vector<qvn::ShadowDirectionSet> first = qvn::drawShadowDirections();
    const std::vector<qvn::ShadowDirectionSet> second = qvn::drawShadowDirections();
    ASSERT_EQ(first.size(), qvn::kShadowDirectionSets);
    // For a unit vector the y component is the cosine of its angle to +Y. Staying at or above
    // cos(0.5 degrees), about 0.99996, therefore means lying within half a degree of up.
    const double limit = std::cos(0.5 * std::numbers::pi / 180.0);
    double spread = 0.0;
    for (std::size_t s = 0; s < first.size(); ++s)
        for (std::size_t d = 0; d < qvn::kShadowDirectionsPerSet; ++d) {
            const qvn::Vec3& v = first[s][d];
            EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-12);
            EXPECT_GE(v[1], limit);
            EXPECT_EQ(v, second[s][d]);
            // Keeps the largest sideways offset seen. A tilt of half a degree gives about 0.0087,
            // so the final threshold of 0.001 is well within reach of the cone, while directions
            // fixed at +Y would give 0.
            spread = std::max(spread, std::abs(v[0]) + std::abs(v[2]));
        }
    // Not all along +Y: the cone is used.
    EXPECT_GT(spread, 1e-3);
}

} // namespace
