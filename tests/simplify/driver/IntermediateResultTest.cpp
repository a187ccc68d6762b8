#include "simplify/Decimator.h"

#include "tests/asset/LogCapture.h"
#include "tests/core/TestFolder.h"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/serialization/vector.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

using IntermediateResultTest = LogCapture;

template <class T>
qvn::HandleVector<T> handle(std::vector<T> values)
{
    qvn::HandleVector<T> out;
    out.vector() = std::move(values);
    return out;
}

TEST_F(IntermediateResultTest, WritesTheNineArraysInOrderAndTruncates)
{
    qvntest::ScratchFolder folder("qvn-intermediate");
    const std::string path = (folder.path() / "step.bin").string();
    {
        // A longer earlier file must not leave a tail behind.
        std::ofstream old(path, std::ios::binary);
        old << std::string(4096, 'x');
    }
    qvn::setVerbosity(4);

    const qvn::UIntVector indices = handle<std::uint32_t>({0, 1, 2});
    const qvn::DoubleVector positions = handle<double>({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const qvn::DoubleVector normals = handle<double>({0, 0, 1, 0, 0, 1, 0, 0, 1});
    const qvn::UIntVector ids = handle<std::uint32_t>({65537});
    const qvn::UIntVector indexOffsets = handle<std::uint32_t>({3});
    const qvn::UIntVector positionOffsets = handle<std::uint32_t>({9});
    const qvn::UIntVector normalOffsets = handle<std::uint32_t>({9});
    const qvn::Result result = qvn::saveIntermediateResult(path, indices, positions, nullptr, &normals, &ids,
                                                           &indexOffsets, &positionOffsets, nullptr, &normalOffsets);
    ASSERT_TRUE(result.ok()) << result.messageText();
    EXPECT_NE(info.str().find("Saving intermediate result to " + path + "\n"), std::string::npos) << info.str();

    std::ifstream in(path, std::ios::binary);
    boost::archive::binary_iarchive archive(in);
    std::vector<std::uint32_t> readIndices, readIds, readIndexOffsets, readPositionOffsets, readUvOffsets,
        readNormalOffsets;
    std::vector<double> readPositions, readUvs, readNormals;
    archive >> readIndices >> readPositions >> readUvs >> readNormals >> readIds >> readIndexOffsets >>
        readPositionOffsets >> readUvOffsets >> readNormalOffsets;
    EXPECT_EQ(readIndices, indices.vector());
    EXPECT_EQ(readPositions, positions.vector());
    EXPECT_TRUE(readUvs.empty());
    EXPECT_EQ(readNormals, normals.vector());
    EXPECT_EQ(readIds, ids.vector());
    EXPECT_EQ(readIndexOffsets, indexOffsets.vector());
    EXPECT_EQ(readPositionOffsets, positionOffsets.vector());
    EXPECT_TRUE(readUvOffsets.empty());
    EXPECT_EQ(readNormalOffsets, normalOffsets.vector());
    // Nothing of the old file is left after the archive.
    char extra = 0;
    EXPECT_FALSE(in.read(&extra, 1));
}

TEST_F(IntermediateResultTest, MissingFolderFailsWithTheArchiveText)
{
    qvntest::ScratchFolder folder("qvn-intermediate");
    const std::string path = (folder.path() / "missing" / "step.bin").string();
    const qvn::UIntVector indices;
    const qvn::DoubleVector positions;
    const qvn::Result result = qvn::saveIntermediateResult(path, indices, positions, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr);
    EXPECT_EQ(result.code(), 4);
    // Boost's own text for a stream that cannot be written.
    EXPECT_EQ(result.messageText(), "output stream error");
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
