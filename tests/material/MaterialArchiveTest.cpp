/*
 * Saves images, material groups and VRM property records, then checks the stored bytes, the loaded
 * objects, or both. The byte checks address fields by fixed offsets from the start or by counting
 * back from the end, so a change in the order or size of stored fields shows up there first. The
 * refusal test cuts or patches valid archives and expects ArchiveFormatError for each. Tests that
 * read image files create WithFakeImageOps before anything else, because its fake supplies the
 * file contents.
 */
#include "ArchiveTestSupport.h"
#include "FakeImageOps.h"

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "material/VRMMaterial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace qvnmat;
using namespace qvnmat::testing;

// Offsets in the archive of one shared image written alone: header, the shared pointer's
// class information (5 bytes), the class id (2), the image's class information (5) and
// object id (4), then the image body.
constexpr std::size_t kPointerClassId = 45;
// The image body starts here: 40 + 5 + 2 + 5 + 4 = 56. These offsets hold only for an archive
// whose first object is a shared image.
constexpr std::size_t kPixelType = 56;
constexpr std::size_t kWidth = 64;
constexpr std::size_t kHeight = 72;
// The count takes 8 bytes and the six doubles 48, so the matrix ends at 136, four bytes before the
// state.
constexpr std::size_t kUvCount = 80;
constexpr std::size_t kState = 140;
// One byte, directly behind the four-byte state.
constexpr std::size_t kDropOpaqueAlpha = 144;

// A decoded 2 x 3 RGBA8 image holding the bytes 1 to 24.
std::shared_ptr<TextureImage> decodedImage()
{
    auto image = std::make_shared<TextureImage>(2, 3, RGBA8, TextureImage::kTypeMask);
    Image& record = image->getImage();
    // Six texels of 4 bytes fill the block exactly. As no value repeats, a shifted or reordered
    // block cannot compare equal.
    std::iota(record.data.get(), record.data.get() + 24, std::uint8_t{1});
    record.uvMatrix = {2.0, 0.0, 0.0, 3.0, 0.5, 0.25};
    record.colorSpace = 0;
    image->setName("im");
    return image;
}

// Goes through heldImage, which the tests below also use to look at unread images without decoding
// them. The image must hold pixels here, since the byte count is dereferenced unchecked.
std::string pixelsOf(const TextureImage& image)
{
    const Image& record = image.heldImage();
    return std::string(reinterpret_cast<const char*>(record.data.get()), *record.pixelByteCount());
}

TEST(MaterialArchive, DecodedImageStoresItsPixelBlockRightAfterItsName)
{
    const std::string bytes = saveArchive(decodedImage());
    // Stops the test on a mismatch, because the offsets below all count from a 40-byte header.
    ASSERT_EQ(bytes.substr(0, kArchiveHeaderSize), expectedArchiveHeader());
    EXPECT_EQ(bytes.substr(kPixelType, 4), bytesOf<std::int32_t>(RGBA8));
    EXPECT_EQ(bytes.substr(kWidth, 8), bytesOf<std::uint64_t>(2));
    EXPECT_EQ(bytes.substr(kHeight, 8), bytesOf<std::uint64_t>(3));
    EXPECT_EQ(bytes.substr(kUvCount, 8), bytesOf<std::uint64_t>(6));
    EXPECT_EQ(bytes.substr(kState, 4), bytesOf<std::int32_t>(TextureImage::Decoded));

    std::string pixels;
    for (int i = 1; i <= 24; ++i)
        pixels += static_cast<char>(i);
    // The tail is 8 bytes of length, 2 characters and 24 pixel bytes, 34 in all. No count precedes
    // the pixels: their number follows from width, height and pixel type, 2 * 3 * 4.
    const std::string tail = storedString("im") + pixels;
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);

    const auto back = roundTrip(decodedImage());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getState(), TextureImage::Decoded);
    EXPECT_EQ(back->heldImage().width, 2u);
    EXPECT_EQ(back->heldImage().height, 3u);
    EXPECT_EQ(back->heldImage().pixelType, RGBA8);
    EXPECT_EQ(back->heldImage().rowOrder, 0);
    EXPECT_EQ(back->heldImage().colorSpace, 0);
    EXPECT_EQ(back->heldImage().uvMatrix, (std::array<double, 6>{2.0, 0.0, 0.0, 3.0, 0.5, 0.25}));
    EXPECT_EQ(back->getName(), "im");
    EXPECT_EQ(pixelsOf(*back), pixels);
}

TEST(MaterialArchive, NeverReadImageComesBackUnreadAndDecodesFromItsFile)
{
    WithFakeImageOps fake;
    // Has to be in place before ensureDecoded below, which finds the pixels under this path.
    fake.ops->addFile("/assets/pic.png", 1, 1, RGB8, {10, 20, 30});
    auto image = std::make_shared<TextureImage>("/assets/pic.png", true);
    image->setName("picture");

    const std::string bytes = saveArchive(image);
    // Saving must not trigger a decode: the sizes stay zero, the name is the last thing stored
    // with no pixels after it, and the decode counter stays at 0.
    EXPECT_EQ(bytes.substr(kWidth, 8), bytesOf<std::uint64_t>(0));
    EXPECT_EQ(bytes.substr(kHeight, 8), bytesOf<std::uint64_t>(0));
    const std::string name = storedString("picture");
    EXPECT_EQ(bytes.substr(bytes.size() - name.size()), name);
    EXPECT_EQ(fake.ops->decodeCalls, 0);

    std::shared_ptr<TextureImage> back;
    loadArchive(bytes, back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getState(), TextureImage::NotRead);
    EXPECT_EQ(back->heldImage().width, 0u);
    EXPECT_EQ(back->heldImage().height, 0u);
    EXPECT_EQ(back->getSource().kind, TextureImage::ImageSource::File);
    EXPECT_EQ(back->getSource().path, "/assets/pic.png");
    EXPECT_EQ(back->getSource().format, "png");
    EXPECT_TRUE(back->getDropOpaqueAlpha());
    EXPECT_EQ(back->getName(), "picture");

    // Only this call reads the file. It uses the path and the flag that came out of the archive,
    // and the fake keeps the flag in lastDropFlag.
    EXPECT_TRUE(back->ensureDecoded());
    EXPECT_EQ(back->getState(), TextureImage::Decoded);
    EXPECT_EQ(back->heldImage().width, 1u);
    EXPECT_TRUE(fake.ops->lastDropFlag);
}

TEST(MaterialArchive, ImagesWithoutPixelsInMemoryAreStoredUnread)
{
    WithFakeImageOps fake;
    // 4 * 4 texels of 3 bytes make 48.
    fake.ops->addFile("/assets/header.png", 4, 4, RGB8, std::vector<std::uint8_t>(48, 7));
    auto headerRead = std::make_shared<TextureImage>("/assets/header.png", false);
    ASSERT_TRUE(headerRead->ensureHeader());
    ASSERT_EQ(headerRead->getState(), TextureImage::HeaderRead);
    auto failed = std::make_shared<TextureImage>("/assets/missing.png", false);
    ASSERT_FALSE(failed->ensureDecoded());
    ASSERT_EQ(failed->getState(), TextureImage::Failed);

    // Neither image has pixels to store, so both are written as NotRead. The size known from the
    // header is dropped, and the failure is not remembered, which lets a loaded image try its file
    // again.
    for (const auto& image : {headerRead, failed}) {
        const std::string bytes = saveArchive(image);
        EXPECT_EQ(bytes.substr(kState, 4), bytesOf<std::int32_t>(TextureImage::NotRead));
        const auto back = roundTrip(image);
        EXPECT_EQ(back->getState(), TextureImage::NotRead);
        EXPECT_EQ(back->heldImage().width, 0u);
        EXPECT_EQ(back->heldImage().height, 0u);
        EXPECT_EQ(back->getSource().path, image->getSource().path);
    }
    // The header-read image decodes from its file after loading.
    const auto back = roundTrip(headerRead);
    EXPECT_TRUE(back->ensureDecoded());
    EXPECT_EQ(back->heldImage().width, 4u);
}

TEST(MaterialArchive, EncodedBytesInMemoryTravelWithTheirSource)
{
    auto image = decodedImage();
    // The three bytes are no real PNG. The archive carries them as plain data, and no step here
    // decodes them.
    image->setSourceBytes(std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3}), "png", 7);
    const auto back = roundTrip(image);
    EXPECT_EQ(back->getSource().kind, TextureImage::ImageSource::Memory);
    EXPECT_EQ(back->getSource().format, "png");
    EXPECT_EQ(back->getSource().channelMask, 7);
    ASSERT_NE(back->getSource().bytes, nullptr);
    EXPECT_EQ(*back->getSource().bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(back->getName(), "im");
}

// Two groups over the four kinds, with a texture instance shared by two materials and an
// image shared by two textures.
struct MaterialScene {
    std::vector<std::shared_ptr<MaterialGroup>> groups;
    // The original, kept so that a test can compare the sampler and pixels of the loaded copy with
    // it.
    std::shared_ptr<TextureInstance> sharedInstance;
};

// With shareInstance false the VRM material gets a clone in place of the shared instance. The
// scene then has the same values but more objects to write, which gives the size comparison its
// second archive.
MaterialScene materialScene(bool shareInstance)
{
    auto image = decodedImage();
    auto first = std::make_shared<Texture>(image);
    first->name = "first";
    first->sampler = TextureSampler{TextureSampler::kNearest, 9987, TextureSampler::kClampToEdge,
                                    TextureSampler::kMirroredRepeat, "sampler"};
    auto second = std::make_shared<Texture>(image);
    second->name = "second";

    TextureTransform transform;
    // The transform numbers differ from one another, so swapped fields show. They are also exact
    // in binary, which allows comparison without a tolerance.
    transform.offset = {0.25, 0.5};
    transform.rotation = 0.75;
    transform.scale = {2.0, 4.0};
    transform.texCoordOverride = 1;
    auto instance = std::make_shared<TextureInstance>(first, 2, transform);

    auto gltf = std::make_shared<GLTFMaterial>();
    gltf->setName("gltf");
    gltf->setTextureInstance(BaseColor, instance);
    gltf->setValue(IOR, MaterialValue(1.45, 0.0, 0.0, 0.0));
    gltf->alphaMode = MASK;
    gltf->alphaCutoff = 0.3;
    gltf->packingMode = OcclusionRoughnessMetallic;
    auto adobe = std::make_shared<AdobeStandardMaterial>();
    adobe->setName("adobe");
    adobe->setTexture(Roughness, second);
    // The same texture is set under a slot and under a name, so loading has to bring both back to
    // one object.
    adobe->setNamedTexture("bump", second, 1);
    auto vrm = std::make_shared<VRMMaterial>();
    vrm->setName("vrm");
    vrm->vrmPropertyIndex = 3;
    vrm->setTextureInstance(Emissive, shareInstance ? instance : instance->cloneWithTexture());
    auto usd = std::make_shared<USDPreviewSurfaceMaterial>();
    usd->setName("usd");
    usd->setValue(BaseColor, MaterialValue(0.1, 0.2, 0.3, 1.0));

    auto groupX = std::make_shared<MaterialGroup>(std::vector<std::shared_ptr<IMaterial>>{gltf, adobe});
    groupX->name = "x";
    groupX->activeIndex = 1;
    auto groupY = std::make_shared<MaterialGroup>(std::vector<std::shared_ptr<IMaterial>>{vrm, usd});
    return {{groupX, groupY}, instance};
}

TEST(MaterialArchive, KindsSharingAndValuesSurviveARoundTrip)
{
    const MaterialScene scene = materialScene(true);
    const auto groups = roundTrip(scene.groups);
    ASSERT_EQ(groups.size(), 2u);
    // The name of a group is not stored: this one was called "x" when saved. The active index is,
    // so 1 comes back here and the untouched 0 in the other group.
    EXPECT_EQ(groups[0]->name, "");
    EXPECT_EQ(groups[0]->activeIndex, 1);
    EXPECT_EQ(groups[1]->activeIndex, 0);
    ASSERT_EQ(groups[0]->materials.size(), 2u);
    ASSERT_EQ(groups[1]->materials.size(), 2u);

    // The groups hold base class pointers. The concrete classes come back because saving and
    // loading register the same kinds in the same order, which is how Boost numbers them.
    auto gltf = std::dynamic_pointer_cast<GLTFMaterial>(groups[0]->materials[0]);
    auto adobe = std::dynamic_pointer_cast<AdobeStandardMaterial>(groups[0]->materials[1]);
    auto vrm = std::dynamic_pointer_cast<VRMMaterial>(groups[1]->materials[0]);
    auto usd = std::dynamic_pointer_cast<USDPreviewSurfaceMaterial>(groups[1]->materials[1]);
    ASSERT_TRUE(gltf && adobe && vrm && usd);
    EXPECT_EQ(gltf->kind(), GLTFKind);
    EXPECT_EQ(vrm->kind(), VRMKind);
    EXPECT_EQ(vrm->vrmPropertyIndex, 3);
    EXPECT_EQ(usd->getName(), "usd");
    EXPECT_EQ(*usd->getValue(BaseColor), MaterialValue(0.1, 0.2, 0.3, 1.0));
    EXPECT_EQ(*gltf->getValue(IOR), MaterialValue(1.45, 0.0, 0.0, 0.0));
    EXPECT_EQ(gltf->alphaMode, MASK);
    EXPECT_EQ(gltf->alphaCutoff, 0.3);
    EXPECT_EQ(gltf->packingMode, OcclusionRoughnessMetallic);

    // One instance shared by two materials, one image shared by two textures.
    const auto instance = gltf->getTextureInstance(BaseColor);
    ASSERT_NE(instance, nullptr);
    // Compares pointers, not contents: two separate instances with equal values would fail.
    EXPECT_EQ(vrm->getTextureInstance(Emissive), instance);
    EXPECT_EQ(instance->texCoord, 2);
    EXPECT_EQ(instance->transform.offset, (std::array<double, 2>{0.25, 0.5}));
    EXPECT_EQ(instance->transform.rotation, 0.75);
    EXPECT_EQ(instance->transform.scale, (std::array<double, 2>{2.0, 4.0}));
    EXPECT_EQ(instance->transform.texCoordOverride, 1);
    const auto first = instance->texture;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "first");
    EXPECT_EQ(first->sampler, scene.sharedInstance->texture->sampler);
    const auto second = adobe->getTexture(Roughness);
    ASSERT_NE(second, nullptr);
    // The image was reachable through two textures, and both must lead to one loaded object again.
    EXPECT_EQ(second->image, first->image);
    EXPECT_EQ(adobe->getNamedTexture("bump")->texture, second);
    EXPECT_EQ(adobe->getNamedTexture("bump")->texCoord, 1);
    EXPECT_EQ(pixelsOf(*first->image), pixelsOf(*scene.sharedInstance->texture->image));

    // A shared instance is written once.
    EXPECT_LT(saveArchive(scene.groups).size(), saveArchive(materialScene(false).groups).size());
}

TEST(MaterialArchive, SlotMaterialWithoutValuesStoresItsFieldsInOrder)
{
    auto material = std::make_shared<GLTFMaterial>();
    material->setName("ab");
    // Saved as a pointer to the base class, because it is loaded into one below and the two types
    // have to match.
    const std::shared_ptr<IMaterial> stored = material;
    const std::string bytes = saveArchive(stored);

    // After the name: three empty maps (class information, count 0, item version 0), then
    // packing mode, alpha mode and cutoff.
    const std::string emptyMap = std::string(5, '\0') + bytesOf<std::uint64_t>(0) + bytesOf<std::uint32_t>(0);
    // The name takes 8 + 2 bytes, each empty map 5 + 8 + 4 = 17, and the last three fields 4 + 4 +
    // 8 = 16, which makes 77. The refusal test finds its map count with the same sum.
    const std::string tail = storedString("ab") + emptyMap + emptyMap + emptyMap + bytesOf<std::int32_t>(NoPacking) +
                             bytesOf<std::int32_t>(OPAQUE) + bytesOf(0.5);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);

    std::shared_ptr<IMaterial> back;
    loadArchive(bytes, back);
    ASSERT_NE(std::dynamic_pointer_cast<GLTFMaterial>(back), nullptr);
    EXPECT_EQ(back->getName(), "ab");
}

TEST(MaterialArchive, VrmPropertyRecordRoundTrip)
{
    VRMMaterial::VRMMaterialProperty property;
    property.present = true;
    property.name = "skin";
    property.renderQueue = 2450.0;
    property.shader = "VRM/MToon";
    property.textureNames[BaseColor] = {"_MainTex", "_ShadeTexture"};
    property.floatProperties["_Cutoff"] = 0.5;
    property.vectorProperties["_Color"] = {1.0, 0.5, 0.25, 1.0};
    property.textureProperties["_MainTex"] = 4;
    property.keywordMap["_ALPHATEST_ON"] = true;
    property.tagMap["RenderType"] = "TransparentCutout";
    const auto back = roundTrip(std::vector<VRMMaterial::VRMMaterialProperty>{property});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].present);
    EXPECT_EQ(back[0].name, "skin");
    // Equality leaves out the texture names, the texture properties, the record's name and the
    // present flag, so these are checked one by one.
    EXPECT_TRUE(back[0].equals(property));
    EXPECT_EQ(back[0].textureNames, property.textureNames);
    EXPECT_EQ(back[0].textureProperties, property.textureProperties);
}

// Every corruption ends in a thrown error before anything large is allocated.
TEST(MaterialArchive, CountsBeyondTheRestOfTheFileAreRefused)
{
    const std::string image = saveArchive(decodedImage());
    // Counted back from the end: 24 pixel bytes, the 2 characters of the name, then its 8-byte
    // length. The assertion that follows catches a wrong offset before a patch lands in another
    // field.
    const std::size_t nameLength = image.size() - 24 - 2 - 8;
    ASSERT_EQ(image.substr(nameLength, 8), bytesOf<std::uint64_t>(2));

    auto memoryImage = decodedImage();
    memoryImage->setSourceBytes(std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3}), "png",
                                15);
    const std::string withBytes = saveArchive(memoryImage);
    // Searches for the count together with its bytes, because the image height is also a 64-bit 3
    // and comes earlier in the archive.
    const std::size_t blockCount = withBytes.find(bytesOf<std::uint64_t>(3) + "\x01\x02\x03");
    ASSERT_NE(blockCount, std::string::npos);

    auto material = std::make_shared<GLTFMaterial>();
    material->setName("ab");
    const std::string slotMaterial = saveArchive(std::shared_ptr<IMaterial>(material));
    // Steps back over the 77-byte tail to the start of the name, then forward over the name (10
    // bytes) and the first map's class information (5), which lands on that map's count.
    const std::size_t textureCount = slotMaterial.size() - (8 + 2 + 3 * 17 + 16) + (8 + 2) + 5;
    ASSERT_EQ(slotMaterial.substr(textureCount, 8), bytesOf<std::uint64_t>(0));

    // About a million million elements, far more than these small archives hold. The overflow case
    // uses 2^62 for both sides instead, whose product wraps to 0 in 64 bits and would slip through
    // a plain size comparison.
    constexpr std::uint64_t huge = std::uint64_t(1) << 40;
    // The first cases announce more data than is left. The later ones store a value outside its
    // range, such as 7 elements for a matrix of six, pixel type 12 where 11 is the last, or 2 for
    // a truth value.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated pixel block", image.substr(0, image.size() - 1)},
        {"wide image", patched(image, kWidth, huge)},
        {"image size overflow",
         patched(patched(image, kWidth, std::uint64_t(1) << 62), kHeight, std::uint64_t(1) << 62)},
        {"string length", patched(image, nameLength, huge)},
        {"byte block", patched(withBytes, blockCount, huge)},
        {"map count", patched(slotMaterial, textureCount, huge)},
        {"image matrix of seven", patched(image, kUvCount, std::uint64_t{7})},
        {"pixel type", patched(image, kPixelType, std::int32_t{12})},
        {"image state", patched(image, kState, std::int32_t{4})},
        {"truth value", patched(image, kDropOpaqueAlpha, std::uint8_t{2})},
        {"class id", patched(image, kPointerClassId, std::int16_t{-2})},
    };
    for (const auto& c : cases) {
        std::shared_ptr<TextureImage> target;
        std::shared_ptr<IMaterial> materialTarget;
        // Only this archive holds a material. The target has to match what was written, or the
        // load could fail for a reason other than the patched field.
        if (std::string(c.what) == "map count")
            EXPECT_THROW(loadArchive(c.bytes, materialTarget), ArchiveFormatError) << c.what;
        else
            EXPECT_THROW(loadArchive(c.bytes, target), ArchiveFormatError) << c.what;
    }
}

TEST(MaterialArchive, ShortMatrixFillsTheFirstElements)
{
    // Rewrite the stored matrix as a count of 2 followed by two values.
    const std::string image = saveArchive(decodedImage());
    // Keeps everything before the count, writes a new count and two doubles, and resumes at 80 + 8
    // + 48 = 136, just behind the old matrix. The fields after it move forward by 32 bytes but are
    // otherwise unchanged.
    std::string shorter = image.substr(0, kUvCount) + bytesOf<std::uint64_t>(2) + bytesOf(7.0) + bytesOf(8.0) +
                          image.substr(kUvCount + 8 + 48);
    std::shared_ptr<TextureImage> back;
    loadArchive(shorter, back);
    // Only 7 and 8 come from the archive. The other elements keep the values of a new image, which
    // is why index 3 is 1 and not 0.
    EXPECT_EQ(back->heldImage().uvMatrix, (std::array<double, 6>{7.0, 8.0, 0.0, 1.0, 0.0, 0.0}));
}

// A source that cannot seek, as a pipe: the archive reads it within a fixed budget.
class UnseekableBuffer : public std::streambuf {
public:
    // The get area points into the member, so the string is moved into bytes_ before setg runs. No
    // seek function is overridden, and the defaults of std::streambuf report failure, which hides
    // the size from the archive.
    explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes))
    {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

TEST(MaterialArchive, ReadsFromSourcesWithoutAKnownSize)
{
    UnseekableBuffer buffer(saveArchive(decodedImage()));
    std::istream in(&buffer);
    CacheInputArchive ar(in);
    // Constructing the archive has already consumed the 40-byte header, so the budget is down by
    // that much before any object is read.
    EXPECT_EQ(ar.bytesLeft(), CountingInputBuffer::kUnknownSizeBudget - kArchiveHeaderSize);
    // Repeats the steps of loadArchive by hand, since that helper builds a string stream, which
    // can seek. Registration still has to come before the first read.
    registerMaterialKinds(ar);
    std::shared_ptr<TextureImage> back;
    ar >> back;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getState(), TextureImage::Decoded);
    EXPECT_EQ(pixelsOf(*back).size(), 24u);
}

} // namespace
