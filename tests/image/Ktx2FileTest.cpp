/*
 * Checks the KTX2 writer, parser and Zstandard level code on hand-built files, so no basisu
 * program is needed. A fixture file is written, read back and compared field by field, and its raw
 * bytes are checked at fixed header offsets. Damaged copies of a good file, and sound files of
 * other kinds, then have to be refused both by parseKtx2 and by the general image decoder.
 * Refusals are expected in the return value alone, with nothing in the captured log.
 */
#include "image/ktx2/Ktx2File.h"
#include "Ktx2TestFiles.h"
#include "image/texturefiles/ImageDecoding.h"
#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace qvnx::image::ktx2;

namespace {

// Stores the low byte first, as KTX2 fields are little-endian: 0x04030201 becomes 01 02 03 04.
// There is no bounds check, so at + 4 must not exceed the size.
void patch32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void patch64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value)
{
    patch32(bytes, at, static_cast<std::uint32_t>(value));
    patch32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The copy takes the bytes in the host's order, which agrees with patch32 on a little-endian
// machine. Reading only the low half of a 64-bit offset or length is enough for files this small.
std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The media type is empty, so the extension in uri picks the decoder. Only success matters here
// and the pixels are dropped.
bool decodes(const std::string& uri, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    return qvnx::image::decodeImageBytes(uri, "", bytes.data(), bytes.size(), pixels, width, height, channels);
}

class Ktx2Reading : public LogCapture {};

} // namespace

TEST_F(Ktx2Reading, WrittenFilesReadBackFieldByField)
{
    for (const std::uint32_t scheme : {kSchemeNone, kSchemeZstd}) {
        SCOPED_TRACE(scheme);
        Ktx2File written = qvntest::uastcFixture(scheme);
        // A second level (4 x 4, one block) to see the storage order.
        Ktx2Level small;
        small.uncompressedLength = 16;
        if (scheme == kSchemeZstd)
            ASSERT_TRUE(compressZstd(std::vector<std::uint8_t>(16, 7), 3, small.bytes));
        else
            small.bytes.assign(16, 7);
        // The level list and levelCount have to be changed together, as the count sizes the level
        // index and the list fills it.
        written.levels.push_back(small);
        written.levelCount = 2;
        const std::vector<std::uint8_t> bytes = writeKtx2(written);

        Ktx2File read;
        ASSERT_TRUE(parseKtx2(bytes, read).ok()) << parseKtx2(bytes, read).messageText();
        EXPECT_EQ(read.pixelWidth, 8u);
        EXPECT_EQ(read.pixelHeight, 8u);
        EXPECT_EQ(read.levelCount, 2u);
        EXPECT_EQ(read.supercompressionScheme, scheme);
        EXPECT_EQ(read.dfd, written.dfd);
        ASSERT_EQ(read.keyValues.size(), 1u);
        EXPECT_EQ(read.keyValues[0].key, "KTXwriter");
        EXPECT_EQ(read.keyValues[0].value, (std::vector<std::uint8_t>{'t', 'e', 's', 't'}));
        ASSERT_EQ(read.levels.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(read.levels[i].bytes, written.levels[i].bytes);
            EXPECT_EQ(read.levels[i].uncompressedLength, written.levels[i].uncompressedLength);
        }

        // Layout: DFD right after the level index, key/value data after it on a 4-byte
        // boundary, the smallest level first; plain levels at multiples of the 16-byte block.
        EXPECT_EQ(read32(bytes, 48), 80u + 2 * 24);
        EXPECT_EQ(read32(bytes, 56), read32(bytes, 48) + 44);
        EXPECT_EQ(read32(bytes, 60), 20u); // 4 + "KTXwriter" + NUL + "test", padded to 4
        // An index entry is 24 bytes: offset, length and uncompressed length, 8 bytes each. Level
        // 0 starts at 80 and level 1 at 104, so 88 is the length of level 0, which is stored last
        // and has to end the file.
        const std::uint64_t level0 = read32(bytes, 80);
        const std::uint64_t level1 = read32(bytes, 104);
        EXPECT_LT(level1, level0);
        EXPECT_EQ(level0 + read32(bytes, 88), bytes.size());
        if (scheme == kSchemeNone) {
            EXPECT_EQ(level0 % 16, 0u);
            EXPECT_EQ(level1 % 16, 0u);
        } else {
            // Compressed levels need no alignment. With two index entries the descriptor starts at
            // 128, the key/value data at 172, and level 1 right after it at 192.
            EXPECT_EQ(level1, read32(bytes, 56) + 20u); // packed
            std::vector<std::uint8_t> inflated;
            ASSERT_TRUE(inflateZstdLevel(read.levels[1], inflated).ok());
            EXPECT_EQ(inflated, std::vector<std::uint8_t>(16, 7));
        }
    }
}

TEST_F(Ktx2Reading, ZstandardLevelsInflateOnlyToTheirDeclaredLength)
{
    Ktx2Level level = qvntest::uastcFixture(kSchemeZstd).levels[0];
    std::vector<std::uint8_t> inflated;
    ASSERT_TRUE(inflateZstdLevel(level, inflated).ok());
    EXPECT_EQ(inflated, std::vector<std::uint8_t>(64, 0));
    // The 8 x 8 fixture is four blocks of 16 bytes, 64 in all. Declaring one byte more has to fail
    // even though the frame itself is sound, and it has to leave the output empty, not partly
    // filled.
    level.uncompressedLength = 65;
    EXPECT_FALSE(inflateZstdLevel(level, inflated).ok());
    EXPECT_TRUE(inflated.empty());
    level.uncompressedLength = 64;
    level.bytes.push_back(0); // a trailing byte after the frame
    EXPECT_FALSE(inflateZstdLevel(level, inflated).ok());
}

TEST_F(Ktx2Reading, DfdSummaryAndChannelRewrite)
{
    std::vector<std::uint8_t> dfd = qvntest::uastcFixture(kSchemeNone).dfd;
    DfdSummary summary;
    ASSERT_TRUE(readDfdSummary(dfd, summary));
    EXPECT_EQ(summary.colorModel, kModelUastc);
    EXPECT_EQ(summary.transferFunction, kTransferSrgb);
    EXPECT_EQ(summary.bytesPlane0, 16);
    EXPECT_EQ(summary.channelIds, (std::vector<std::uint8_t>{kUastcRgba}));

    ASSERT_TRUE(setDfdTransferAndChannels(dfd, kTransferLinear, {kUastcRrrg}));
    ASSERT_TRUE(readDfdSummary(dfd, summary));
    EXPECT_EQ(summary.transferFunction, kTransferLinear);
    EXPECT_EQ(summary.channelIds, (std::vector<std::uint8_t>{kUastcRrrg}));
    // Another sample count is refused and changes nothing.
    EXPECT_FALSE(setDfdTransferAndChannels(dfd, kTransferSrgb, {kEtc1sRgb, kEtc1sAaa}));
    ASSERT_TRUE(readDfdSummary(dfd, summary));
    EXPECT_EQ(summary.transferFunction, kTransferLinear);

    dfd[0] = 45; // the total size no longer matches
    EXPECT_FALSE(readDfdSummary(dfd, summary));
}

TEST_F(Ktx2Reading, DamagedFilesAreRefusedWithoutCrashing)
{
    const std::vector<std::uint8_t> good = qvntest::uastcFixtureBytes(kSchemeZstd);
    Ktx2File file;
    ASSERT_TRUE(parseKtx2(good, file).ok());
    struct Case {
        const char* label;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // The patches use KTX2 header offsets: 12 format, 20 to 28 size, 32 layers, 36 faces, 40
    // levels, 44 scheme, 48 and 52 descriptor, 56 and 60 key/value data, 72 global data length,
    // then 80, 88 and 96 for level 0. Many values lie just past a limit: 79 bytes is one short of
    // the header, five levels is one more than 8, 4, 2, 1 allows, and 65 is one above the true 64.
    // The all-ones length makes offset plus length wrap to offset - 1, so a plain sum would pass a
    // range check.
    const Case cases[] = {
        {"truncated inside the header", [](auto& b) { b.resize(79); }},
        {"truncated inside the last level", [](auto& b) { b.pop_back(); }},
        {"empty", [](auto& b) { b.clear(); }},
        {"level range past the end", [](auto& b) { patch64(b, 80, b.size() - 2); }},
        {"level length wraps around", [](auto& b) { patch64(b, 88, ~std::uint64_t{0}); }},
        {"DFD length too large", [](auto& b) { patch32(b, 52, static_cast<std::uint32_t>(b.size())); }},
        {"DFD offset past the end", [](auto& b) { patch32(b, 48, 0xFFFFFFF0u); }},
        {"key/value length too large", [](auto& b) { patch32(b, 60, 0x7FFFFFFFu); }},
        {"key/value entry too long", [](auto& b) { patch32(b, read32(b, 56), 200); }},
        {"global data past the end", [](auto& b) { patch64(b, 72, 1u << 20); }},
        {"level count 40", [](auto& b) { patch32(b, 40, 40); }},
        {"level count above the chain", [](auto& b) { patch32(b, 40, 5); }},
        {"width 0", [](auto& b) { patch32(b, 20, 0); }},
        {"height 0", [](auto& b) { patch32(b, 24, 0); }},
        {"width 16385", [](auto& b) { patch32(b, 20, 16385); }},
        {"depth 1", [](auto& b) { patch32(b, 28, 1); }},
        {"two layers", [](auto& b) { patch32(b, 32, 2); }},
        {"six faces", [](auto& b) { patch32(b, 36, 6); }},
        {"scheme 3", [](auto& b) { patch32(b, 44, 3); }},
        {"scheme BasisLZ for UASTC", [](auto& b) { patch32(b, 44, kSchemeBasisLz); }},
        {"uncompressed length 2^40", [](auto& b) { patch64(b, 96, std::uint64_t{1} << 40); }},
        {"uncompressed length off by one", [](auto& b) { patch64(b, 96, 65); }},
        {"identifier of KTX 1.1",
         [](auto& b) {
             b[5] = '1';
             b[6] = '1';
         }},
        {"vkFormat R8G8B8A8", [](auto& b) { patch32(b, 12, 37); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case, so one damage can't hide behind another.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(parseKtx2(bytes, file).ok());
        EXPECT_FALSE(decodes("damaged.ktx2", bytes));
    }
    EXPECT_EQ(err.str() + warning.str() + info.str(), "");
}

TEST_F(Ktx2Reading, OnlyBasisPayloadsAndKtx2FilesAreDecoded)
{
    // An uncompressed R8G8B8A8 file: vkFormat 37, an RGBSDA descriptor with four 8-bit samples.
    Ktx2File plain;
    plain.vkFormat = 37;
    plain.pixelWidth = 2;
    plain.pixelHeight = 2;
    plain.levelCount = 1;
    // The first byte is the size of the whole descriptor: these 28 bytes plus four samples of 16
    // make 92. A wrong size could get the file refused for its descriptor and not for its kind.
    plain.dfd = {92, 0, 0, 0, 0, 0, 0, 0, 2, 0, 88, 0, 1, 1, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint8_t channel : {0, 1, 2, 15}) {
        // The first byte is the sample's bit position: channels 0, 1 and 2 give 0, 8 and 16, while
        // alpha has the number 15 and needs 24 written out.
        const std::uint8_t sample[16] = {static_cast<std::uint8_t>(channel == 15 ? 24 : channel * 8),
                                         0,
                                         7,
                                         channel,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         255,
                                         0,
                                         0,
                                         0};
        plain.dfd.insert(plain.dfd.end(), sample, sample + 16);
    }
    plain.levels.push_back({std::vector<std::uint8_t>(16, 200), 16});
    const std::vector<std::uint8_t> plainBytes = writeKtx2(plain);
    Ktx2File read;
    const qvn::Result refused = parseKtx2(plainBytes, read);
    EXPECT_FALSE(refused.ok());
    // The file is well formed, so the message is checked as well, to make sure it is refused for
    // its payload and not for some slip in building it.
    EXPECT_NE(refused.messageText().find("not Basis"), std::string::npos);
    EXPECT_FALSE(decodes("plain.ktx2", plainBytes));

    // A KTX 1.1 file reaches the KTX2 path through its ".ktx" name and is refused there.
    std::vector<std::uint8_t> ktx1 = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    // Room for the 64-byte KTX 1.1 header and 16 bytes more, so the file isn't turned away merely
    // for being short.
    ktx1.resize(64 + 16, 0);
    patch32(ktx1, 12, 0x04030201);
    EXPECT_FALSE(decodes("texture.ktx", ktx1));
    EXPECT_EQ(err.str() + warning.str(), "");
}
