// Skins and animations at JSON level: payload sharing across samplers, animations and skins,
// the buffer view layout, sampler numbering and the invalid-reference messages.

#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "formats/gltf/GltfWriteAnimations.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "tests/app/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace gltfwrite_test {
namespace {

using nlohmann::json;

// Checks what qvnx::gltf::writeAnimationsAndSkins puts into the glTF document for small hand-built
// assets. The free helpers build payloads, samplers, channels and nodes. The fixture's write()
// then runs the writer on an empty document and returns the result as parsed JSON, leaving the
// running offset and the block list in the fixture for the test to inspect. Expected indices and
// offsets follow from the order in which payloads are first met: animations come first, then
// skins, and a payload met again keeps its first accessor.
template <class T>
std::shared_ptr<qvnx::BufferData> payload(std::int32_t type, std::vector<T> values, bool normalized = false)
{
    auto data = std::make_shared<qvnx::BufferDataT<T>>(type, normalized);
    data->values = std::move(values);
    return data;
}

// One float per key, so the payload takes 4 bytes per key.
std::shared_ptr<qvnx::BufferData> times(std::vector<float> values) { return payload(qvnx::SCALAR, std::move(values)); }
std::shared_ptr<qvnx::BufferData> vec3(std::size_t keys)
{
    // Three floats per key make 12 bytes, so vec3(3) is 36 bytes. Each call creates a new object;
    // a test that wants sharing keeps the pointer and passes it twice.
    return payload(qvnx::VEC3, std::vector<float>(3 * keys, 0.5f));
}

qvnx::Animation::Sampler sampler(std::shared_ptr<qvnx::BufferData> input, std::shared_ptr<qvnx::BufferData> output,
                                 const std::string& interpolation = "LINEAR")
{
    return {interpolation, std::move(input), std::move(output)};
}

// The node is an asset id, which the writer translates through the fixture's node map. The sampler
// is an index into the samplers of the same animation and may be out of range on purpose.
qvnx::Animation::Channel channel(std::uint64_t node, const std::string& path, std::int32_t sampler)
{
    qvnx::Animation::Channel out;
    out.target.node = node;
    out.target.path = path;
    out.sampler = sampler;
    return out;
}

// A node with the given id and children.
qvnx::Node node(std::int32_t id, std::vector<qvnx::Node> children = {})
{
    qvnx::Node out;
    out.id = id;
    out.children = std::move(children);
    return out;
}

// Counts matches that do not overlap. The search moves on by the length of what, so what must not
// be empty.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The writer's output for an asset: the document, the blocks and the running offset. Node
// ids 10, 11 and 12 are written as nodes 0, 1 and 2; id 13 is in the map without a node.
class GltfWriteAnimations : public ::testing::Test {
protected:
    // Starting above zero makes a view offset that ignores the running offset show up as a wrong
    // byteOffset.
    static constexpr std::uint64_t kStart = 64; // behind some mesh data

    // Resets the offset, the counter and the blocks first, so a test may call it repeatedly in a
    // loop. The log is not reset; loops that count messages bring their own capture.
    json write(const qvnx::Asset& asset)
    {
        picojson::object root;
        // Both arrays must exist before references to them are taken below.
        root["bufferViews"] = picojson::value(picojson::array());
        root["accessors"] = picojson::value(picojson::array());
        offset = kStart;
        counter = 0;
        blocks.clear();
        // These references stay good while the writer adds members to root, because a picojson
        // object is a std::map and its insertions do not move existing values.
        picojson::array& viewArray = root["bufferViews"].get<picojson::array>();
        picojson::array& accessorArray = root["accessors"].get<picojson::array>();
        // The writer changes counter, offset and blocks in place, which is why the tests can read
        // them after the call.
        EXPECT_TRUE(qvnx::gltf::writeAnimationsAndSkins(asset, root, nodes,
                                                        {viewArray, accessorArray, counter, offset, blocks}));
        // The counter hands out accessor indices, so it has to match the array length or later
        // references would point at the wrong accessor.
        EXPECT_EQ(counter, accessorArray.size());
        // Going through text and a second JSON library lets the tests compare by value, whatever
        // the order of members.
        return json::parse(picojson::value(root).serialize());
    }

    // An index of -1 means the id is known but has no written node, and the tests expect it to be
    // treated like an id that is absent from the map.
    qvnx::gltf::NodeIndexMap nodes{{10, 0}, {11, 1}, {12, 2}, {13, -1}};
    std::uint64_t offset = 0;
    std::uint64_t counter = 0;
    // Payloads in the order they go into the buffer. The entries are shared pointers, so comparing
    // them checks for the same object, not for equal contents.
    std::vector<std::shared_ptr<qvnx::BufferData>> blocks;
    qvntest::LogCapture log;
};

// Traces the layout by hand: key times at 0 (12 bytes), moves at 12 (36 bytes) and turns at 48 (48
// bytes) fill a first view of 96 bytes, from 64 to 160. The second view holds the weights alone,
// at 160.
TEST_F(GltfWriteAnimations, PayloadsAreSharedAndPackedIntoOneViewPerAnimation)
{
    const auto keyTimes = times({0.0f, 1.0f, 2.0f});                      // 12 bytes
    const auto moves = vec3(3);                                           // 36 bytes
    const auto turns = payload(qvnx::VEC4, std::vector<float>(12, 0.0f)); // 48 bytes
    // Three normalised unsigned bytes: padded to 4 in the buffer.
    const auto weights = payload<std::uint8_t>(qvnx::SCALAR, {0, 128, 255}, true);

    qvnx::Asset asset;
    qvnx::Animation walk;
    walk.name = "walk";
    walk.samplers = {sampler(keyTimes, moves), sampler(keyTimes, turns)};
    walk.channels = {channel(10, "translation", 0), channel(11, "rotation", 1)};
    qvnx::Animation blink;
    // Only the weights are new here; key times and moves already have accessors 0 and 1 from the
    // first animation.
    blink.samplers = {sampler(keyTimes, weights), sampler(keyTimes, moves)};
    blink.channels = {channel(12, "weights", 0), channel(10, "translation", 1)};
    asset.animations = {walk, blink};

    const json doc = write(asset);
    ASSERT_EQ(doc["animations"].size(), 2u);
    EXPECT_EQ(doc["animations"][0]["name"], "walk");
    EXPECT_FALSE(doc["animations"][1].contains("name"));

    // Shared key times give one input accessor, in both animations.
    const json& first = doc["animations"][0]["samplers"];
    const json& second = doc["animations"][1]["samplers"];
    EXPECT_EQ(first, json::parse(R"([{"input":0,"output":1},{"input":0,"output":2}])"));
    // Output 3 is the new weights accessor, and output 1 points back to the moves of the first
    // animation.
    EXPECT_EQ(second, json::parse(R"([{"input":0,"output":3},{"input":0,"output":1}])"));

    // One view per animation, holding only its new payloads, padded to 4 bytes each; no
    // stride, no target.
    EXPECT_EQ(doc["bufferViews"], json::parse(R"([{"buffer":0,"byteLength":96,"byteOffset":64},
                                                  {"buffer":0,"byteLength":4,"byteOffset":160}])"));
    // 64 + 96 + 4, with the 3 bytes of weights counted at their padded size.
    EXPECT_EQ(offset, 164u);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], keyTimes);
    EXPECT_EQ(blocks[3], weights);

    const json& accessors = doc["accessors"];
    ASSERT_EQ(accessors.size(), 4u);
    // Component type 5126 is float in glTF. The accessor starts its view, so it carries no
    // byteOffset.
    EXPECT_EQ(accessors[0], json::parse(R"({"bufferView":0,"componentType":5126,"count":3,"type":"SCALAR",
                                            "min":[0],"max":[2]})"));
    // Accessor offsets count from the start of the view, not of the buffer.
    EXPECT_EQ(accessors[1]["byteOffset"], 12);
    EXPECT_EQ(accessors[2]["byteOffset"], 48);
    // Component type 5121 is unsigned byte. The bounds are the stored integers 0 and 255, not the
    // normalised 0 and 1.
    EXPECT_EQ(accessors[3], json::parse(R"({"bufferView":1,"componentType":5121,"count":3,"type":"SCALAR",
                                            "normalized":true,"min":[0],"max":[255]})"));
    EXPECT_TRUE(log.err.str().empty()) << log.err.str();
}

// LINEAR is the glTF default and is therefore left out. The comparison is case-sensitive: "linear"
// does not count as the default and is written as it stands.
TEST_F(GltfWriteAnimations, InterpolationIsWrittenUnlessLinear)
{
    const struct {
        const char* interpolation;
        bool written;
    } cases[] = {{"LINEAR", false}, {"STEP", true}, {"CUBICSPLINE", true}, {"linear", true}};
    for (const auto& c : cases) {
        qvnx::Asset asset;
        qvnx::Animation animation;
        animation.samplers = {sampler(times({0.0f}), vec3(1), c.interpolation)};
        animation.channels = {channel(10, "scale", 0)};
        asset.animations = {animation};
        const json written = write(asset)["animations"][0]["samplers"][0];
        EXPECT_EQ(written.contains("interpolation"), c.written) << c.interpolation;
        if (c.written) {
            EXPECT_EQ(written["interpolation"], c.interpolation);
        }
    }
}

TEST_F(GltfWriteAnimations, ChannelToAnUnwrittenNodeKeepsPathAndSampler)
{
    // Id 13 maps to -1 and 99 is not in the map. The last id needs more than 32 bits; cut down to
    // 32 it would become -1.
    for (const std::uint64_t node : {13ull, 99ull, 0xffffffffffull}) {
        // A new capture for each pass, so that the count of one message holds for each node id
        // separately.
        qvntest::LogCapture capture;
        qvnx::Asset asset;
        qvnx::Animation animation;
        animation.samplers = {sampler(times({0.0f}), vec3(1))};
        // The second channel is valid and shows that a bad target does not stop the ones after it.
        animation.channels = {channel(node, "translation", 0), channel(11, "scale", 0)};
        asset.animations = {animation};
        const json channels = write(asset)["animations"][0]["channels"];
        EXPECT_EQ(channels, json::parse(R"([{"sampler":0,"target":{"path":"translation"}},
                                           {"sampler":0,"target":{"node":1,"path":"scale"}}])"))
            << node;
        EXPECT_EQ(occurrences(capture.err.str(), "ERROR: Invalid node connected to animation\n"), 1u)
            << capture.err.str();
    }
}

TEST_F(GltfWriteAnimations, SamplersWithoutPayloadsAreLeftOutAndChannelsRenumbered)
{
    const auto keyTimes = times({0.0f, 1.0f});
    qvnx::Asset asset;
    qvnx::Animation animation;
    // Sampler 0 has no output and sampler 1 no input, so only sampler 2 is written, and it becomes
    // number 0.
    animation.samplers = {sampler(keyTimes, nullptr), sampler(nullptr, vec3(2)), sampler(keyTimes, vec3(2), "STEP")};
    // Channel by channel: sampler 2 is renumbered to 0; samplers 0 and 1 were dropped; 7 and -1
    // are out of range. Only the first channel survives.
    animation.channels = {channel(10, "translation", 2), channel(11, "translation", 0), channel(11, "scale", 1),
                          channel(12, "scale", 7), channel(12, "scale", -1)};
    // Nothing of this one can be written: no view, no accessor, no animation.
    qvnx::Animation broken;
    broken.samplers = {sampler(times({0.0f}), nullptr)};
    broken.channels = {channel(10, "rotation", 0)};
    // The unwritable animation goes first, so any view, accessor or offset it used up would shift
    // the numbers checked below.
    asset.animations = {broken, animation};

    const json doc = write(asset);
    ASSERT_EQ(doc["animations"].size(), 1u);
    EXPECT_EQ(doc["animations"][0]["samplers"], json::parse(R"([{"input":0,"interpolation":"STEP","output":1}])"));
    EXPECT_EQ(doc["animations"][0]["channels"],
              json::parse(R"([{"sampler":0,"target":{"node":0,"path":"translation"}}])"));
    EXPECT_EQ(doc["bufferViews"].size(), 1u);
    EXPECT_EQ(doc["bufferViews"][0]["byteOffset"], kStart);
    // Four messages come from the second animation (samplers 0, 1, 7 and -1) and one from the
    // broken animation.
    EXPECT_EQ(occurrences(log.err.str(), "ERROR: Invalid sampler in animation channel\n"), 5u) << log.err.str();
}

TEST_F(GltfWriteAnimations, AnimationThatOnlyReusesPayloadsAddsNoView)
{
    const auto keyTimes = times({0.0f, 0.5f});
    const auto moves = vec3(2);
    qvnx::Asset asset;
    qvnx::Animation first;
    first.samplers = {sampler(keyTimes, moves)};
    first.channels = {channel(10, "translation", 0)};
    // The copied samplers refer to the same payload objects, so this animation brings nothing new
    // to the buffer.
    qvnx::Animation again = first;
    again.channels = {channel(11, "translation", 0)};
    qvnx::Animation empty; // no channels: skipped
    empty.samplers = {sampler(times({3.0f}), vec3(1))};
    asset.animations = {first, empty, again};

    const json doc = write(asset);
    // The skipped animation leaves no gap: the reusing one is written at index 1.
    ASSERT_EQ(doc["animations"].size(), 2u);
    EXPECT_EQ(doc["animations"][1]["samplers"], doc["animations"][0]["samplers"]);
    EXPECT_EQ(doc["bufferViews"].size(), 1u);
    EXPECT_EQ(doc["accessors"].size(), 2u);
    // Two key times take 8 bytes and two vec3 keys 24. The payloads of the animation without
    // channels add nothing.
    EXPECT_EQ(offset, kStart + 8 + 24);
    EXPECT_EQ(blocks.size(), 2u);
}

TEST_F(GltfWriteAnimations, SkinsShareInverseBindMatricesWithEachOtherAndWithAnimations)
{
    // 32 floats are two 4x4 matrices, 128 bytes in total.
    const auto matrices = payload(qvnx::MAT4, std::vector<float>(32, 1.0f)); // two joints
    const auto keyTimes = times({0.0f, 1.0f});
    qvnx::Asset asset;
    qvnx::Animation animation;
    animation.samplers = {sampler(keyTimes, vec3(2))};
    animation.channels = {channel(10, "translation", 0)};
    asset.animations = {animation};
    auto body = std::make_shared<qvnx::Skin>();
    body->name = "body";
    body->joints = {10, 11};
    body->skeleton = 10;
    body->inverseBindMatrices = matrices;
    // The copy keeps the pointer to the matrices, so both skins must end up with the same
    // accessor.
    auto copy = std::make_shared<qvnx::Skin>(*body);
    copy->name.clear();
    copy->skeleton = -1;
    auto bare = std::make_shared<qvnx::Skin>();
    bare->joints = {12};
    asset.skins = {body, copy, bare};
    // Node 10 has to stand above node 11 here, otherwise it would be no common root of the joints
    // and the skeleton would not be kept as 0.
    asset.rootNode.children = {node(10, {node(11)}), node(12)};

    const json doc = write(asset);
    // The animation took accessors 0 and 1, so the matrices get 2. A missing name, skeleton or
    // matrix payload leaves its member out.
    EXPECT_EQ(doc["skins"], json::parse(R"([{"name":"body","joints":[0,1],"skeleton":0,"inverseBindMatrices":2},
                                            {"joints":[0,1],"inverseBindMatrices":2},
                                            {"joints":[2]}])"));
    ASSERT_EQ(doc["bufferViews"].size(), 2u);
    // The view starts at 64 + 8 + 24 = 96, right behind the animation data.
    EXPECT_EQ(doc["bufferViews"][1], json::parse(R"({"buffer":0,"byteLength":128,"byteOffset":96})"));
    // Matrices have no bounds.
    EXPECT_EQ(doc["accessors"][2], json::parse(R"({"bufferView":1,"componentType":5126,"count":2,"type":"MAT4"})"));
    EXPECT_EQ(blocks.back(), matrices);
    EXPECT_EQ(offset, kStart + 8 + 24 + 128);
    // Skeleton -1 asks for no node.
    EXPECT_TRUE(log.err.str().empty()) << log.err.str();
}

TEST_F(GltfWriteAnimations, SkinReferencesToUnwrittenNodesAreDropped)
{
    auto skin = std::make_shared<qvnx::Skin>();
    // The remaining joints keep their order: 10 and 12 become 0 and 2.
    skin->joints = {10, 13, 99, -5, 12};
    skin->skeleton = 13;
    qvnx::Asset asset;
    asset.skins = {skin};
    const json doc = write(asset);
    EXPECT_EQ(doc["skins"], json::parse(R"([{"joints":[0,2]}])"));
    // The joints 13, 99 and -5; the skeleton, no root of the joints, is left out unreported.
    EXPECT_EQ(occurrences(log.err.str(), "ERROR: Invalid node connected to animation\n"), 3u) << log.err.str();
}

// Readers refuse a skeleton that is not at or above every joint, as when the mesh's own node
// became a joint beside the skeleton: the lowest written node above them all serves instead,
// or no skeleton when that node is not written (here the unwritten root).
TEST_F(GltfWriteAnimations, SkeletonIsACommonRootOfTheJointsOrLeftOut)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> joints;
        std::int32_t skeleton;
        json expected;
    };
    // root -> 14 (written as 3) -> {10 -> 11, 12}; root -> 15 (written as 4).
    nodes[14] = 3;
    nodes[15] = 4;
    // In the mesh-node case joint 12 is a sibling of 10, so the skeleton moves up to their parent
    // 14, written as 3. Joints 10 and 15 meet only at the asset root, which is not written. A
    // skeleton of -1 stays absent even though 10 stands above 11.
    const std::vector<Case> cases = {
        {"a skeleton above every joint stays", {11, 12}, 14, json::parse(R"([{"joints":[1,2],"skeleton":3}])")},
        {"the skeleton may be a joint itself", {10, 11}, 10, json::parse(R"([{"joints":[0,1],"skeleton":0}])")},
        {"a mesh-node joint beside the skeleton",
         {10, 11, 12},
         10,
         json::parse(R"([{"joints":[0,1,2],"skeleton":3}])")},
        {"joints on both sides of the root: no skeleton", {10, 15}, 10, json::parse(R"([{"joints":[0,4]}])")},
        {"no skeleton named, none written", {10, 11}, -1, json::parse(R"([{"joints":[0,1]}])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto skin = std::make_shared<qvnx::Skin>();
        skin->joints = c.joints;
        skin->skeleton = c.skeleton;
        qvnx::Asset asset;
        asset.rootNode.children = {node(14, {node(10, {node(11)}), node(12)}), node(15)};
        asset.skins = {skin};
        EXPECT_EQ(write(asset)["skins"], c.expected);
    }
    EXPECT_TRUE(log.err.str().empty()) << log.err.str();
}

TEST_F(GltfWriteAnimations, OddSizedMatrixBlockAdvancesTheOffsetByItsPaddedSize)
{
    // The buffer pads every block to 4 bytes, so the next view must start behind the padding.
    auto odd = std::make_shared<qvnx::Skin>();
    odd->joints = {10};
    // Three single bytes are no real matrix; they only give the block a size that is not a
    // multiple of 4.
    odd->inverseBindMatrices = payload<std::uint8_t>(qvnx::SCALAR, {1, 2, 3});
    auto next = std::make_shared<qvnx::Skin>();
    next->joints = {11};
    next->inverseBindMatrices = payload(qvnx::MAT4, std::vector<float>(16, 0.0f));
    qvnx::Asset asset;
    asset.skins = {odd, next};
    const json doc = write(asset);
    // The first view states its real length of 3, unlike an animation's view, whose length
    // includes the padding. The offset still moves from 64 to 68, and 68 + 64 gives 132.
    EXPECT_EQ(doc["bufferViews"], json::parse(R"([{"buffer":0,"byteLength":3,"byteOffset":64},
                                                  {"buffer":0,"byteLength":64,"byteOffset":68}])"));
    EXPECT_EQ(offset, 132u);
}

} // namespace
} // namespace gltfwrite_test
