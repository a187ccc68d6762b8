/*
 * Tests the Image record, a header plus shared pixels, and TextureImage, which adds a source and
 * reads it on demand. An image built from a size or a record is decoded at once, while one built
 * from a path goes from NotRead through an optional HeaderRead to Decoded, or to Failed.
 * WithFakeImageOps supplies files in memory and counts header and decode calls, so the tests can
 * tell when a read happens. The rest covers which operations share pixels and which copy them, how
 * the source follows an edit, and how unusable input leaves an image unchanged.
 */
#include "FakeImageOps.h"

#include "core/Log.h"
#include "material/TextureImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

using namespace qvnmat;
using qvnmat::testing::WithFakeImageOps;

namespace {

// The byte count is dereferenced unchecked, so the record must have a size that does not overflow
// and must hold pixels. Nothing is decoded here.
std::vector<std::uint8_t> bytesOf(const Image& image)
{
    const std::size_t n = *image.pixelByteCount();
    return std::vector<std::uint8_t>(image.data.get(), image.data.get() + n);
}

// Writes from the first byte on without looking at the size; the caller gives no more values than
// the buffer holds.
void fill(Image& image, std::initializer_list<std::uint8_t> values)
{
    std::copy(values.begin(), values.end(), image.data.get());
}

} // namespace

// ---- Image record ----

TEST(ImageTest, CopiesSharePixelsAndCloneDoesNot)
{
    TextureImage source(2, 1, RGB8, TextureImage::kTypeMask);
    Image& image = source.getImage();
    fill(image, {1, 2, 3, 4, 5, 6});

    // Copying a record copies the header but shares the buffer, so a write through one copy would
    // show in the other.
    Image copy = image;
    EXPECT_EQ(copy.data.get(), image.data.get());
    EXPECT_TRUE(copy.equals(image));

    Image deep = image.clone();
    EXPECT_NE(deep.data.get(), image.data.get());
    EXPECT_EQ(bytesOf(deep), bytesOf(image));
    // Equal contents in another buffer are not the same image.
    EXPECT_FALSE(deep.equals(image));

    // Dropping one share leaves the pixels to the other holder.
    copy.freePixels();
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(image.data.get()[5], 6);

    // ownPixels detaches a shared record only.
    Image second = image;
    // The buffer is still held by the source image, so ownPixels has to copy it. The clone below
    // is the sole holder of its buffer and keeps the same pointer.
    ASSERT_TRUE(second.ownPixels());
    EXPECT_NE(second.data.get(), image.data.get());
    const std::uint8_t* before = deep.data.get();
    ASSERT_TRUE(deep.ownPixels());
    EXPECT_EQ(deep.data.get(), before);
}

TEST(ImageTest, EqualsComparesHeaderFields)
{
    Image a;
    a.width = 2;
    a.height = 2;
    ASSERT_TRUE(a.allocatePixels());
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(Image&);
        bool equal;
    };
    const Case cases[] = {
        {"same", [](Image&) {}, true},
        {"width", [](Image& i) { i.width = 3; }, false},
        {"row order", [](Image& i) { i.rowOrder = 0; }, false},
        {"wrap", [](Image& i) { i.wrapT = 2; }, false},
        {"filter", [](Image& i) { i.magFilter = 0; }, false},
        {"uv matrix", [](Image& i) { i.uvMatrix[4] = 0.5; }, false},
        {"NaN in uv matrix", [](Image& i) { i.uvMatrix[1] = std::nan(""); }, false},
        {"colour space", [](Image& i) { i.colorSpace = 0; }, false},
        {"normal encoding is not compared", [](Image& i) { i.normalEncoding = 2; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy shares its pixels with the original, so the buffers match and the changed
        // header field alone decides the result.
        Image b = a;
        c.change(b);
        EXPECT_EQ(b.equals(a), c.equal);
    }
}

TEST(ImageTest, PixelByteCountRefusesOverflow)
{
    Image image;
    image.pixelType = RGBA32F;
    // The largest width times two rows already exceeds 64 bits, before the 16 bytes of an RGBA32F
    // texel are counted. The count must come back empty rather than wrapped, since a wrapped count
    // would give a buffer of the wrong size.
    image.width = std::numeric_limits<std::uint64_t>::max();
    image.height = 2;
    EXPECT_FALSE(image.pixelByteCount().has_value());
    EXPECT_FALSE(image.allocatePixels());
    EXPECT_EQ(image.data, nullptr);
}

// ---- construction and sources ----

TEST(TextureImageTest, DefaultImage)
{
    TextureImage image;
    EXPECT_EQ(image.getState(), TextureImage::NotRead);
    EXPECT_EQ(image.heldImage().width, 0u);
    EXPECT_EQ(image.heldImage().pixelType, RGBA32F);
    EXPECT_EQ(image.heldImage().rowOrder, 1);
    EXPECT_EQ(image.heldImage().colorSpace, 1);
    EXPECT_EQ(image.heldImage().normalEncoding, 0);
    EXPECT_EQ(image.getSource().kind, TextureImage::ImageSource::None);
    // The source starts with all four channels, 15, while the image itself reports 0 because it
    // holds no pixels yet.
    EXPECT_EQ(image.getSource().channelMask, 15);
    EXPECT_EQ(image.getChannelMask(), 0);
    EXPECT_TRUE(image.getName().empty());
}

TEST(TextureImageTest, FromSizeIsDecodedWithoutFileAccess)
{
    WithFakeImageOps fake;
    TextureImage image(4, 2, RGB8, TextureImage::kTypeMask);
    EXPECT_EQ(image.getState(), TextureImage::Decoded);
    // kTypeMask derives the mask from the pixel type, here 1 | 2 | 4 = 7 for RGB8. Both the image
    // and its source get it.
    EXPECT_EQ(image.getChannelMask(), 7);
    EXPECT_EQ(image.getSource().channelMask, 7);
    EXPECT_EQ(image.getSource().kind, TextureImage::ImageSource::None);
    EXPECT_EQ(image.getWidth(), 4u);
    EXPECT_EQ(image.getHeight(), 2u);
    EXPECT_EQ(image.getPixelType(), RGB8);
    EXPECT_EQ(image.getChannelCount(), 3);
    EXPECT_EQ(image.heldImage().rowOrder, 0);
    // The new pixels are zeroed: 4 * 2 texels of 3 bytes make 24.
    EXPECT_EQ(bytesOf(image.getImage()), std::vector<std::uint8_t>(24, 0));
    EXPECT_EQ(fake.ops->headerCalls + fake.ops->decodeCalls, 0);

    // Any other mask is taken as given, so an RGBA8 image can be marked as standing for alpha
    // alone.
    TextureImage masked(1, 1, RGBA8, 8);
    EXPECT_EQ(masked.getChannelMask(), 8);
    EXPECT_EQ(masked.getSource().channelMask, 8);
}

TEST(TextureImageTest, FromImageCopiesPixelsAndHeader)
{
    TextureImage source(1, 1, RGBA8, TextureImage::kTypeMask);
    Image& record = source.getImage();
    record.wrapS = 2;
    record.uvMatrix[4] = 0.25;
    record.normalEncoding = 1;
    fill(record, {9, 8, 7, 6});

    TextureImage copy(record);
    EXPECT_EQ(copy.getState(), TextureImage::Decoded);
    // The constructor copies the pixels into a buffer of its own, unlike a plain copy of the
    // record or setImage.
    EXPECT_NE(copy.heldImage().data.get(), record.data.get());
    EXPECT_EQ(bytesOf(copy.heldImage()), bytesOf(record));
    EXPECT_EQ(copy.heldImage().wrapS, 2);
    EXPECT_EQ(copy.heldImage().uvMatrix[4], 0.25);
    EXPECT_EQ(copy.heldImage().normalEncoding, 1);
    EXPECT_EQ(copy.getChannelMask(), 15);
    EXPECT_EQ(copy.getSource().kind, TextureImage::ImageSource::None);
}

TEST(TextureImageTest, FromPathTakesNameAndFormatWithoutFileAccess)
{
    WithFakeImageOps fake;
    struct Case {
        const char* path;
        const char* name;
        const char* format;
    };
    // The name ends at the last dot of the last path part: "archive.tar.gz" gives "archive.tar"
    // and "gz", and the dot in the directory "b.c" does not count. The format keeps its case, and
    // ".." is kept whole as a name.
    const Case cases[] = {
        {"dir/wood.PNG", "wood", "PNG"},
        {"a/b.c/plain", "plain", ""},
        {"x/archive.tar.gz", "archive.tar", "gz"},
        {"..", "..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TextureImage image(c.path, false);
        EXPECT_EQ(image.getState(), TextureImage::NotRead);
        EXPECT_EQ(image.getName(), c.name);
        EXPECT_EQ(image.getSource().format, c.format);
        EXPECT_EQ(image.getSource().kind, TextureImage::ImageSource::File);
        EXPECT_EQ(image.getSource().getPath(), c.path);
        EXPECT_EQ(image.getSource().channelMask, 15);
    }
    // The fake has none of these files, so the state and the counters together show that building
    // from a path does not touch it.
    EXPECT_EQ(fake.ops->headerCalls + fake.ops->decodeCalls, 0);
}

TEST(TextureImageTest, SourceChanges)
{
    TextureImage image(2, 2, RGB8, TextureImage::kTypeMask);
    const std::uint8_t* pixels = image.heldImage().data.get();

    // A new source replaces path, name, format and mask but leaves state and pixels alone, so an
    // image in memory can be given a file name without being read again.
    image.setSourcePath("in/stone.jpg", 7);
    EXPECT_EQ(image.getState(), TextureImage::Decoded);
    EXPECT_EQ(image.heldImage().data.get(), pixels);
    EXPECT_EQ(image.getName(), "stone");
    EXPECT_EQ(image.getSource().format, "jpg");
    EXPECT_EQ(image.getSource().channelMask, 7);

    // An empty path keeps the name and leaves a source without a path.
    image.setSourcePath("", 15);
    EXPECT_EQ(image.getName(), "stone");
    EXPECT_EQ(image.getSource().getPath(), "");
    EXPECT_EQ(image.heldImage().data.get(), pixels);

    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    // Bytes in memory replace the path, and since they have no name of their own the earlier one
    // stays.
    image.setSourceBytes(bytes, "jpeg", 15);
    EXPECT_EQ(image.getSource().kind, TextureImage::ImageSource::Memory);
    EXPECT_EQ(image.getSource().getCompressedBlob(), bytes);
    EXPECT_EQ(image.getSource().getPath(), "");
    EXPECT_EQ(image.getName(), "stone");

    // An empty buffer and a null one are treated alike: the source becomes None and the given
    // format is dropped, so no memory source without data comes about.
    image.setSourceBytes(std::make_shared<std::vector<std::uint8_t>>(), "png", 15);
    EXPECT_EQ(image.getSource().kind, TextureImage::ImageSource::None);
    EXPECT_TRUE(image.getSource().format.empty());
    EXPECT_EQ(image.getSource().getCompressedBlob(), nullptr);
    image.setSourceBytes(nullptr, "png", 15);
    EXPECT_EQ(image.getSource().kind, TextureImage::ImageSource::None);
}

TEST(TextureImageTest, ImageSourceQueries)
{
    using Source = TextureImage::ImageSource;
    Source source;
    source.channelMask = 3;
    EXPECT_TRUE(source.coversChannels(1 | 2));
    // Mask 3 has no bit 8, yet the request for 1 | 8 is covered because the alpha bit is left out
    // of the comparison. Bit 4 is a colour channel and is missed.
    EXPECT_TRUE(source.coversChannels(1 | 8)); // alpha is not compared
    EXPECT_FALSE(source.coversChannels(4));

    // isAvailable per kind.
    const std::filesystem::path existing = std::filesystem::temp_directory_path();
    Source none;
    EXPECT_TRUE(none.isAvailable());
    Source memory;
    memory.kind = Source::Memory;
    EXPECT_FALSE(memory.isAvailable());
    // Memory needs both bytes and a format, which is why this is still unavailable until the next
    // step sets "png".
    memory.bytes = std::make_shared<std::vector<std::uint8_t>>(4, 0);
    EXPECT_FALSE(memory.isAvailable()); // no format
    memory.format = "png";
    EXPECT_TRUE(memory.isAvailable());
    Source file;
    file.kind = Source::File;
    file.path = existing.string();
    EXPECT_TRUE(file.isAvailable());
    file.path = (existing / "no-such-texture-file.png").string();
    EXPECT_FALSE(file.isAvailable());
    Source other = file;
    // A kind outside the named ones also counts as available when its path exists.
    other.kind = 7;
    other.path = existing.string();
    EXPECT_TRUE(other.isAvailable());

    // equals wants the same byte buffer, not equal bytes.
    Source copy = memory;
    EXPECT_TRUE(copy.equals(memory));
    // Same contents in a new vector: equality goes by the buffer pointer, which avoids comparing
    // whole files but treats a reloaded copy as different.
    copy.bytes = std::make_shared<std::vector<std::uint8_t>>(*memory.bytes);
    EXPECT_FALSE(copy.equals(memory));
    copy = memory;
    copy.channelMask = 7;
    EXPECT_FALSE(copy.equals(memory));
}

TEST(TextureImageTest, AdoptDerivationAndSetImage)
{
    TextureImage source("tex/packed.png", false);
    // The derived image starts with mask 1 and no source, so both have to be replaced by the call.
    TextureImage derived(2, 2, R8, 1);
    source.adoptDerivation(derived, 4);
    EXPECT_EQ(derived.getChannelMask(), 4);
    // The source is taken over whole, including its own mask of 15; the 4 describes the derived
    // image and stays outside the source.
    EXPECT_TRUE(derived.getSource().equals(source.getSource()));
    EXPECT_EQ(derived.getSourceName(), "packed");

    TextureImage target;
    Image record = derived.getImage();
    target.setImage(record);
    EXPECT_EQ(target.getState(), TextureImage::Decoded);
    // setImage shares the buffer with the record passed in, so a later edit has to detach it
    // first.
    EXPECT_EQ(target.heldImage().data.get(), record.data.get());
    EXPECT_EQ(target.getWidth(), 2u);
}

// ---- lazy decoding ----

TEST(TextureImageTest, MissingFileFailsAndRetriesOnlyTheHeader)
{
    WithFakeImageOps fake;
    TextureImage image("missing/file.png", false);
    EXPECT_EQ(image.getWidth(), 0u);
    EXPECT_EQ(image.getState(), TextureImage::Failed);
    EXPECT_EQ(fake.ops->headerCalls, 1);
    // Each getter tries the header again while the image is Failed, so this call and the next
    // raise the count from 1 to 3. The answers fall back to type 0 and one channel.
    EXPECT_EQ(image.getPixelType(), 0);
    EXPECT_EQ(image.getChannelCount(), 1);
    EXPECT_EQ(fake.ops->headerCalls, 3); // every header query tries again

    // A failed image does not decode again...
    EXPECT_FALSE(image.ensureDecoded());
    EXPECT_EQ(fake.ops->decodeCalls, 0);
    EXPECT_EQ(image.getImage().data, nullptr);

    // ...until a header read succeeds.
    fake.ops->addFile("missing/file.png", 1, 1, RGB8, {1, 2, 3});
    // The size query retries the header, now with success, and moves the image out of Failed; that
    // is what makes the following decode possible.
    EXPECT_EQ(image.getWidth(), 1u);
    EXPECT_EQ(image.getState(), TextureImage::HeaderRead);
    EXPECT_TRUE(image.ensureDecoded());
    EXPECT_EQ(fake.ops->decodeCalls, 1);
    EXPECT_EQ(image.getState(), TextureImage::Decoded);
}

TEST(TextureImageTest, FailedHeaderNeverShowsTheReadersSize)
{
    WithFakeImageOps fake;
    // Indexing the map creates the entry, so the file exists but its header read fails.
    fake.ops->files["bad.png"].corruptHeader = true;
    TextureImage image("bad.png", false);
    EXPECT_FALSE(image.ensureHeader());
    EXPECT_EQ(image.getState(), TextureImage::Failed);
    // After a failure the size must be 0 in the record as well as through the getter, so a caller
    // never allocates or loops by a size from a failed read.
    EXPECT_EQ(image.heldImage().width, 0u);
    EXPECT_EQ(image.heldImage().height, 0u);
    EXPECT_EQ(image.getHeight(), 0u);
}

TEST(TextureImageTest, DecodingSetsChannelMasksAndPassesTheAlphaFlag)
{
    WithFakeImageOps fake;
    const std::vector<std::uint8_t> opaque = {10, 20, 30, 255, 40, 50, 60, 255};
    // Both alpha bytes are 255, so the alpha channel carries no information and may be dropped
    // when the flag asks for it.
    fake.ops->addFile("a.png", 2, 1, RGBA8, opaque);

    // The second constructor argument is kept until decoding and then handed to the decoder. The
    // result is RGB8, so the masks follow the decoded type, 7, and not the four channels in the
    // file.
    TextureImage dropped("a.png", true);
    EXPECT_TRUE(dropped.ensureDecoded());
    EXPECT_TRUE(fake.ops->lastDropFlag);
    EXPECT_EQ(dropped.heldImage().pixelType, RGB8);
    EXPECT_EQ(dropped.getChannelMask(), 7);
    EXPECT_EQ(dropped.getSource().channelMask, 7);

    TextureImage kept("a.png", false);
    EXPECT_TRUE(kept.ensureDecoded());
    EXPECT_FALSE(fake.ops->lastDropFlag);
    EXPECT_EQ(kept.heldImage().pixelType, RGBA8);
    EXPECT_EQ(kept.getChannelMask(), 15);
    EXPECT_EQ(kept.getSource().channelMask, 15);
    // Decoding goes straight to the decoder, without a header read first.
    EXPECT_EQ(fake.ops->headerCalls, 0);

    // A second decode request does nothing.
    EXPECT_TRUE(kept.ensureDecoded());
    // The two decodes belong to the two images; the repeated request added none.
    EXPECT_EQ(fake.ops->decodeCalls, 2);
}

TEST(TextureImageTest, HasAlpha)
{
    WithFakeImageOps fake;
    fake.ops->addFile("t.png", 1, 1, RGBA8, {1, 2, 3, 100});
    fake.ops->addFile("o.png", 1, 1, RGBA8, {1, 2, 3, 255});
    fake.ops->addFile("rgb.png", 1, 1, RGB8, {1, 2, 3});

    TextureImage transparent("t.png", false);
    // With false the call may not decode. The header names four channels, but whether any texel is
    // transparent is still unknown, so the answer is false.
    EXPECT_FALSE(transparent.hasAlpha(false)); // header only
    EXPECT_EQ(transparent.getState(), TextureImage::HeaderRead);
    EXPECT_EQ(fake.ops->decodeCalls, 0);
    EXPECT_TRUE(transparent.hasAlpha(true));
    // The same call as before now gives true, because the pixels are there to be looked at. The
    // answer of hasAlpha(false) thus depends on the state.
    EXPECT_TRUE(transparent.hasAlpha(false)); // decoded now

    TextureImage opaque("o.png", false);
    // Four channels alone are not enough: with alpha 255 throughout the image counts as opaque.
    EXPECT_FALSE(opaque.hasAlpha(true));
    TextureImage rgb("rgb.png", false);
    EXPECT_FALSE(rgb.hasAlpha(true));
    EXPECT_EQ(rgb.getState(), TextureImage::HeaderRead); // fewer than four channels: no decode
    TextureImage missing("none.png", false);
    EXPECT_FALSE(missing.hasAlpha(true));
    // Just the two RGBA8 files were decoded; the RGB8 file was settled by its header and the
    // missing one failed there.
    EXPECT_EQ(fake.ops->decodeCalls, 2);

    // RGBA16 never reports alpha.
    TextureImage deep(1, 1, RGBA16, TextureImage::kTypeMask);
    EXPECT_FALSE(deep.hasAlpha(true));
}

TEST(TextureImageTest, WithoutImageOperationsDecodingReportsNotBuilt)
{
    // A service left installed by another test would decode or fail differently, so this
    // precondition stops the test early.
    ASSERT_FALSE(qvn::Service<IImageOps>::installed());
    std::ostringstream errors;
    qvn::resetLogState();
    // Errors go to a local stream so that the message can be compared; the state is reset before
    // and after to keep other tests unaffected.
    qvn::setErrorStream(errors);
    TextureImage image("some/picture.png", false);
    EXPECT_FALSE(image.ensureDecoded());
    EXPECT_EQ(image.getState(), TextureImage::Failed);
    qvn::resetLogState();
    // The exact match also shows that the message is reported once and nothing else is logged as
    // an error.
    EXPECT_EQ(errors.str(), "ERROR: Image decoding is not built yet.\n");
}

// ---- pixel edits ----

TEST(TextureImageTest, InvertColorChannels)
{
    TextureImage rgb(1, 1, RGB8, TextureImage::kTypeMask);
    fill(rgb.getImage(), {10, 20, 30});
    // This copy shares the buffer, so the inversion must detach the image before writing or the
    // copy would change with it.
    Image shared = rgb.getImage();
    rgb.invertColorChannels();
    // Each colour byte becomes 255 - v, so 10 gives 245. In the RGBA8 case below the alpha of 40
    // is left as it is.
    EXPECT_EQ(bytesOf(rgb.heldImage()), (std::vector<std::uint8_t>{245, 235, 225}));
    // A record copied earlier keeps its pixels.
    EXPECT_EQ(bytesOf(shared), (std::vector<std::uint8_t>{10, 20, 30}));

    TextureImage rgba(1, 1, RGBA8, TextureImage::kTypeMask);
    fill(rgba.getImage(), {10, 20, 30, 40});
    rgba.invertColorChannels();
    EXPECT_EQ(bytesOf(rgba.heldImage()), (std::vector<std::uint8_t>{245, 235, 225, 40}));
}

TEST(TextureImageTest, MergeAlpha)
{
    WithFakeImageOps fake;
    TextureImage color(2, 1, RGB8, TextureImage::kTypeMask);
    fill(color.getImage(), {1, 2, 3, 4, 5, 6});
    // The path is set so that the check below can see it go: after the merge the pixels no longer
    // match the file, and the source becomes None.
    color.setSourcePath("c.png", 15);
    TextureImage alpha(2, 1, R8, TextureImage::kTypeMask);
    fill(alpha.getImage(), {100, 200});

    ASSERT_TRUE(color.mergeAlpha(alpha));
    EXPECT_EQ(color.heldImage().pixelType, RGBA8);
    EXPECT_EQ(bytesOf(color.heldImage()), (std::vector<std::uint8_t>{1, 2, 3, 100, 4, 5, 6, 200}));
    EXPECT_EQ(color.getSource().kind, TextureImage::ImageSource::None);
    EXPECT_EQ(color.getSource().channelMask, 15);

    // Alpha of another size is resampled; an RGB8 alpha gives its channel 0.
    TextureImage small(2, 1, RGB8, TextureImage::kTypeMask);
    fill(small.getImage(), {1, 2, 3, 4, 5, 6});
    TextureImage single(1, 1, RGB8, TextureImage::kTypeMask);
    fill(single.getImage(), {77, 0, 0});
    // The single texel is stretched over both target texels, so 77 appears twice; its channels 1
    // and 2 are not used.
    ASSERT_TRUE(small.mergeAlpha(single));
    EXPECT_EQ(bytesOf(small.heldImage()), (std::vector<std::uint8_t>{1, 2, 3, 77, 4, 5, 6, 77}));

    // Refused combinations change nothing.
    TextureImage target(2, 1, RGB8, TextureImage::kTypeMask);
    target.setSourcePath("keep.png", 15);
    const TextureImage wide(2, 1, R16, TextureImage::kTypeMask);
    // The size fits, so the refusal comes from the 16-bit type.
    EXPECT_FALSE(target.mergeAlpha(wide));
    TextureImage undecoded("missing.png", false);
    EXPECT_FALSE(target.mergeAlpha(undecoded));
    EXPECT_EQ(target.heldImage().pixelType, RGB8);
    // A refused merge must not clear the source, or the untouched image would lose its link to the
    // file.
    EXPECT_EQ(target.getSource().kind, TextureImage::ImageSource::File);
    TextureImage rgba(2, 1, RGBA8, TextureImage::kTypeMask);
    // The target already has an alpha channel, and merging does not overwrite it.
    EXPECT_FALSE(rgba.mergeAlpha(alpha));
}
