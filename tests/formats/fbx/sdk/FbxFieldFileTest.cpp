// Shapes of real files from other writers that the readers must take: bare words as values,
// property-to-property connections, big-endian binary files and compressed arrays whose
// counts the file cannot back. Every fixture is written here by code.

#include "formats/fbx/sdk/FbxImporter.h"
#include "formats/fbx/sdk/FbxScene.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace fbx_sdk_test {
namespace {

using qvnfbx::Element;
using qvnfbx::Value;

// Reads a tree from text in memory. The encoding and version found are thrown away; tests that
// need them call readTree themselves.
qvn::Result readText(const std::string& text, Element& tree)
{
    qvnfbx::TreeReadResult info;
    return qvnfbx::readTree(bytesOf(text), tree, info);
}

TEST(FbxFieldFiles, AsciiBareWordsAreValues)
{
    // As MotionBuilder and Maya write them: a shading letter, extrapolation types and the
    // interpolation letters of keys; T, Y, F and N stay booleans.
    const std::string text = "; FBX 7.7.0 project file\n"
                             "Model: 1, \"Model::A\", \"Mesh\" {\n"
                             "\tShading: W\n"
                             "\tCulling: Y\n"
                             "\tPre-Extrapolation: {\n\t\tType: C\n\t\tRepetition: 0\n\t}\n"
                             "\tKey: 0,1.5,L,2,U,s,a\n"
                             "}\n";
    Element tree;
    const qvn::Result read = readText(text, tree);
    ASSERT_TRUE(read.ok()) << read.messageText();
    const Element& model = tree.children.at(0);
    EXPECT_EQ(model.child("Shading")->values, std::vector<Value>{std::string("W")});
    EXPECT_EQ(model.child("Culling")->values, std::vector<Value>{true});
    EXPECT_EQ(model.child("Pre-Extrapolation")->child("Type")->values, std::vector<Value>{std::string("C")});
    // Value is a variant, so the stored type must match as well as the number: 0 and 2 are 32-bit
    // integers, 1.5 is a double.
    const std::vector<Value> key = {
        std::int32_t{0}, 1.5, std::string("L"), std::int32_t{2}, std::string("U"), std::string("s"), std::string("a")};
    EXPECT_EQ(model.child("Key")->values, key);

    // Written again, the words are texts and read back as such.
    Element back;
    ASSERT_TRUE(readText(qvnfbx::writeAsciiTree(tree), back).ok());
    EXPECT_EQ(back, tree);
}

TEST(FbxFieldFiles, PropertyToPropertyConnectionsAreKeptAndLeaveTheSceneAlone)
{
    // A stereo camera's rig links two properties of two attributes.
    const std::string text = "; FBX 7.4.0 project file\n"
                             "Objects:  {\n"
                             "\tModel: 100, \"Model::Rig\", \"Null\" {\n\t}\n"
                             "\tModel: 101, \"Model::Left\", \"Camera\" {\n\t}\n"
                             "\tNodeAttribute: 200, \"NodeAttribute::RigShape\", \"CameraStereo\" {\n\t}\n"
                             "\tNodeAttribute: 201, \"NodeAttribute::LeftShape\", \"Camera\" {\n\t}\n"
                             "}\n"
                             "Connections:  {\n"
                             "\tC: \"OO\", 100, 0\n"
                             "\tC: \"OO\", 101, 100\n"
                             "\tC: \"OO\", 200, 100\n"
                             "\tC: \"OO\", 201, 101\n"
                             "\tC: \"PP\", 200, \"Interaxial\", 201, \"FilmOffsetX\"\n"
                             "\tC: \"PO\", 101, \"Visibility\", 100\n"
                             "}\n";
    Element tree;
    ASSERT_TRUE(readText(text, tree).ok());
    qvnfbx::Document document;
    const qvn::Result read = qvnfbx::Document::fromTree(tree, document);
    ASSERT_TRUE(read.ok()) << read.messageText();
    ASSERT_EQ(document.connections().size(), 6u);
    // The file puts each property after its own object: 200, "Interaxial", 201, "FilmOffsetX". The
    // struct holds child, parent, the parent's property and then the child's, so the two texts
    // change places.
    EXPECT_EQ(document.connections()[4], (qvnfbx::Connection{"PP", 200, 201, "FilmOffsetX", "Interaxial"}));
    EXPECT_EQ(document.connections()[5], (qvnfbx::Connection{"PO", 101, 100, "", "Visibility"}));

    qvnfbx::Scene scene;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(document, scene).ok());
    // The hierarchy has to come from the OO links. If the PO link from 101 to 100 were taken as
    // one of them, Left could be attached to the rig a second time.
    ASSERT_EQ(scene.rootNode()->childCount(), 1);
    const qvnfbx::Node* rig = scene.rootNode()->child(0);
    ASSERT_EQ(rig->childCount(), 1);
    EXPECT_EQ(rig->child(0)->name, "Left");
    EXPECT_EQ(rig->child(0)->childCount(), 0);

    // Both encodings write them back in their own layout.
    for (const auto encoding : {qvnfbx::Encoding::Binary, qvnfbx::Encoding::Ascii}) {
        std::vector<std::uint8_t> bytes;
        if (encoding == qvnfbx::Encoding::Binary)
            ASSERT_TRUE(qvnfbx::writeBinaryTree(document.toTree(), bytes).ok());
        else
            bytes = bytesOf(qvnfbx::writeAsciiTree(document.toTree()));
        Element again;
        qvnfbx::TreeReadResult info;
        ASSERT_TRUE(qvnfbx::readTree(bytes, again, info).ok());
        qvnfbx::Document reread;
        ASSERT_TRUE(qvnfbx::Document::fromTree(again, reread).ok());
        EXPECT_EQ(reread.connections(), document.connections());
    }

    // A property connection that lacks its child property is named as one that cannot be read.
    Element broken;
    // The number 7 stands where the child's property name belongs, so the record has its five
    // fields but still cannot be read.
    ASSERT_TRUE(
        readText("; FBX 7.4.0 project file\nConnections:  {\n\tC: \"PP\", 200, 7, 201, \"X\"\n}\n", broken).ok());
    qvnfbx::Document none;
    ASSERT_TRUE(qvnfbx::Document::fromTree(broken, none).ok());
    EXPECT_EQ(none.unreadableConnections,
              (std::vector<std::string>{"connection 1: property connection without its property"}));
    EXPECT_TRUE(none.connections().empty());
}

TEST(FbxFieldFiles, RotationSpaceForLimitOnlyKeepsPreAndPostRotationForTheLimits)
{
    // As MotionBuilder writes a joint whose pre- and post-rotation frame its rotation limits
    // only: that node turns by its own rotation alone, its twin without the flag by all three.
    // The rotation order belongs to that space too: with the flag the node turns in XYZ order
    // whatever its "RotationOrder" (5: ZYX) says; without it, the order holds.
    const char* const model = "\tModel: %d, \"Model::%s\", \"Null\" {\n"
                              "\t\tProperties70:  {\n"
                              "\t\t\tP: \"RotationActive\", \"bool\", \"\", \"\",1\n"
                              "\t\t\tP: \"RotationOrder\", \"enum\", \"\", \"\",%d\n"
                              "\t\t\tP: \"PreRotation\", \"Vector3D\", \"Vector\", \"\",%s\n"
                              "\t\t\tP: \"PostRotation\", \"Vector3D\", \"Vector\", \"\",%s\n"
                              "\t\t\tP: \"RotationSpaceForLimitOnly\", \"bool\", \"\", \"\",%d\n"
                              "\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",%s\n"
                              "\t\t}\n"
                              "\t}\n";
    std::string text = "; FBX 7.4.0 project file\nObjects:  {\n";
    std::string connections;
    // Each tuple holds the arguments for the template above, in the template's order. The list
    // needs tuples of one type, which works because each text is deduced as const char*, whatever
    // its length.
    for (const auto& [id, name, order, pre, post, limitOnly, rotation] :
         {std::tuple{100, "Framed", 0, "0,0,90", "0,-45,0", 0, "90,0,0"},
          std::tuple{101, "LimitOnly", 0, "0,0,90", "0,-45,0", 1, "90,0,0"},
          std::tuple{102, "OrderedLimitOnly", 5, "0,0,90", "0,-45,0", 1, "90,0,90"},
          std::tuple{103, "Ordered", 5, "0,0,0", "0,0,0", 0, "90,0,90"}}) {
        // snprintf cuts off a record that does not fit, so the buffer has to stay larger than the
        // filled template if more properties are added.
        char record[640];
        std::snprintf(record, sizeof(record), model, id, name, order, pre, post, limitOnly, rotation);
        text += record;
        // Parent id 0 is the scene root. The checks below pick the nodes by position, so they
        // depend on this order.
        connections += "\tC: \"OO\", " + std::to_string(id) + ", 0\n";
    }
    text += "}\nConnections:  {\n" + connections + "}\n";
    Element tree;
    ASSERT_TRUE(readText(text, tree).ok());
    qvnfbx::Document document;
    ASSERT_TRUE(qvnfbx::Document::fromTree(tree, document).ok());
    qvnfbx::Scene scene;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(document, scene).ok());
    ASSERT_EQ(scene.rootNode()->childCount(), 4);
    const qvnfbx::Node& framed = *scene.rootNode()->child(0);
    const qvnfbx::Node& limitOnly = *scene.rootNode()->child(1);
    EXPECT_FALSE(framed.properties.rotationSpaceForLimitOnly);
    EXPECT_TRUE(limitOnly.properties.rotationSpaceForLimitOnly);
    // The framed node's chain is pre · rotation · post⁻¹: +X turns 45° about Y, then 90° about
    // X and 90° about Z. The limit-only node turns by its 90° about X alone.
    const auto expectTurned = [](const qvnfbx::Node& node, const qvnfbx::Vector3& point, const qvnfbx::Vector3& to) {
        const qvnfbx::Vector3 turned = node.evaluateGlobalTransform().transformPoint(point);
        EXPECT_NEAR(turned.x, to.x, 1e-12) << node.name;
        EXPECT_NEAR(turned.y, to.y, 1e-12) << node.name;
        EXPECT_NEAR(turned.z, to.z, 1e-12) << node.name;
    };
    const double half = std::sqrt(0.5);
    // With h = sqrt(0.5), +X goes to (h, 0, -h) by the inverse of the post-rotation, to (h, h, 0)
    // by the rotation about X, and to (-h, h, 0) by the pre-rotation about Z.
    expectTurned(framed, {1, 0, 0}, {-half, half, 0});
    // +X lies on the rotation axis and stays put, so this cannot show the turn about X itself; the
    // +Y check does.
    expectTurned(limitOnly, {1, 0, 0}, {1, 0, 0});
    expectTurned(limitOnly, {0, 1, 0}, {0, 0, 1});
    // (90, 0, 90) in XYZ order takes +X to +Y (X first, then Z); in ZYX order to +Z.
    expectTurned(*scene.rootNode()->child(2), {1, 0, 0}, {0, 1, 0});
    expectTurned(*scene.rootNode()->child(3), {1, 0, 0}, {0, 0, 1});
}

// A big-endian binary file of a tree, in the narrow (32-bit) record layout: what PowerPC
// machines wrote. Arrays of more than `compressAbove` elements are stored deflated.
class BigEndianWriter {
public:
    // The limit itself is not compressed: with 2, an array of two elements is stored raw and one
    // of three is deflated.
    explicit BigEndianWriter(std::size_t compressAbove) : compressAbove_(compressAbove) {}

    // Returns the whole file: 20 bytes of magic, three tail bytes, the version at offset 23, the
    // records from offset 27 and a closing empty record. The version changes the number in the
    // header but not the layout, so it must be one that uses 32-bit record heads.
    std::vector<std::uint8_t> write(const Element& root, std::uint32_t version)
    {
        const char magic[] = "Kaydara FBX Binary  ";
        // Taking 20 characters leaves out the literal's terminating zero, as the tail supplies
        // that byte. assign also clears what an earlier call wrote, which the absolute offsets
        // depend on.
        out_.assign(magic, magic + 20);
        for (const std::uint8_t tail : {0x00, 0x1A, 0x01})
            out_.push_back(tail);
        put(version);
        for (const Element& record : root.children)
            writeRecord(record);
        // Thirteen zero bytes are an empty record: three 32-bit numbers and a name length of 0. It
        // marks the end of the list.
        out_.resize(out_.size() + 13, 0);
        return out_;
    }

private:
    // Reversing the host's bytes gives big-endian order when the tests run on a little-endian
    // machine. For example, the 16-bit -300 is 0xFED4, held as D4 FE and written as FE D4.
    template <typename T>
    static void appendSwapped(std::vector<std::uint8_t>& to, T value)
    {
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        std::reverse(bytes, bytes + sizeof(T));
        to.insert(to.end(), bytes, bytes + sizeof(T));
    }
    template <typename T>
    void put(T value)
    {
        appendSwapped(out_, value);
    }
    // Overwrites four bytes that already exist in out_. It does not grow the vector, so the place
    // must have been reserved first.
    void putAt(std::size_t at, std::uint32_t value)
    {
        std::vector<std::uint8_t> bytes;
        appendSwapped(bytes, value);
        std::memcpy(out_.data() + at, bytes.data(), 4);
    }

    // Writes a record and, by recursion, its children. The head holds the end offset, the value
    // count and the values' length in bytes. It is reserved first and filled in later, since the
    // end is known once the children are written. A record "A" with one 32-bit integer at offset
    // 27 takes 12 + 1 + 1 + 5 bytes, so its end offset is 46 and its values' length is 5.
    void writeRecord(const Element& record)
    {
        const std::size_t start = out_.size();
        out_.resize(start + 12, 0);
        out_.push_back(static_cast<std::uint8_t>(record.name.size()));
        out_.insert(out_.end(), record.name.begin(), record.name.end());
        const std::size_t propertiesStart = out_.size();
        for (const Value& value : record.values)
            writeValue(value);
        putAt(start + 4, static_cast<std::uint32_t>(record.values.size()));
        // This must be measured before the children are written, or their bytes would count as
        // values.
        putAt(start + 8, static_cast<std::uint32_t>(out_.size() - propertiesStart));
        for (const Element& child : record.children)
            writeRecord(child);
        // An empty record closes the list of children. A record without children gets none and
        // ends right after its values.
        if (!record.children.empty())
            out_.resize(out_.size() + 13, 0);
        putAt(start, static_cast<std::uint32_t>(out_.size()));
    }

    // An array is stored as type letter, element count, encoding flag, stored length in bytes and
    // data. The count is in elements even when the data is deflated. Elements are swapped before
    // compression, so a reader must inflate first and swap afterwards.
    template <typename T>
    void writeArray(char type, const std::vector<T>& elements)
    {
        out_.push_back(static_cast<std::uint8_t>(type));
        std::vector<std::uint8_t> data;
        for (const T& e : elements)
            appendSwapped(data, e);
        put(static_cast<std::uint32_t>(elements.size()));
        if (elements.size() > compressAbove_) {
            // compressBound gives the largest size the output can need. compress then sets length
            // to the size used, and the buffer is cut to it so that no slack gets into the file.
            uLongf length = compressBound(static_cast<uLong>(data.size()));
            std::vector<std::uint8_t> packed(length);
            EXPECT_EQ(compress(packed.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
            packed.resize(length);
            data = std::move(packed);
            put(std::uint32_t{1});
        } else {
            put(std::uint32_t{0});
        }
        put(static_cast<std::uint32_t>(data.size()));
        out_.insert(out_.end(), data.begin(), data.end());
    }

    // Writes a one-byte type letter and then the value. A type without a branch, such as raw bytes
    // or a bool or byte array, fails the test and writes nothing, although the record's value
    // count includes it.
    void writeValue(const Value& value)
    {
        if (const auto* v = std::get_if<std::int16_t>(&value))
            out_.push_back('Y'), put(*v);
        else if (const auto* b = std::get_if<bool>(&value))
            out_.push_back('C'), out_.push_back(*b ? 1 : 0);
        else if (const auto* i = std::get_if<std::int32_t>(&value))
            out_.push_back('I'), put(*i);
        else if (const auto* f = std::get_if<float>(&value))
            out_.push_back('F'), put(*f);
        else if (const auto* d = std::get_if<double>(&value))
            out_.push_back('D'), put(*d);
        else if (const auto* l = std::get_if<std::int64_t>(&value))
            out_.push_back('L'), put(*l);
        else if (const auto* s = std::get_if<std::string>(&value)) {
            out_.push_back('S'), put(static_cast<std::uint32_t>(s->size()));
            out_.insert(out_.end(), s->begin(), s->end());
        } else if (const auto* da = std::get_if<std::vector<double>>(&value))
            writeArray('d', *da);
        else if (const auto* ia = std::get_if<std::vector<std::int32_t>>(&value))
            writeArray('i', *ia);
        else if (const auto* la = std::get_if<std::vector<std::int64_t>>(&value))
            writeArray('l', *la);
        else if (const auto* fa = std::get_if<std::vector<float>>(&value))
            writeArray('f', *fa);
        else
            ADD_FAILURE() << "the big-endian fixture writer has no case for type " << qvnfbx::typeLetter(value);
    }

    std::size_t compressAbove_;
    std::vector<std::uint8_t> out_;
};

TEST(FbxFieldFiles, BigEndianBinaryReadsLikeLittleEndian)
{
    Element tree;
    Element& header = tree.add("FBXHeaderExtension");
    header.add("FBXVersion", {std::int32_t{6100}});
    Element& geometry = tree.add("Geometry", {std::int64_t{1} << 40, std::string("Box"), std::string("Mesh")});
    std::vector<double> vertices;
    for (int i = 0; i < 300; ++i)
        vertices.push_back(i * 0.37 - 20.0);
    geometry.add("Vertices", {vertices});
    geometry.add("PolygonVertexIndex", {std::vector<std::int32_t>{0, 1, -3, 2, 3, -1}});
    geometry.add("KeyTime", {std::vector<std::int64_t>{0, 46186158000, -1}});
    geometry.add("KeyValueFloat", {std::vector<float>{0.25f, -8.5f}});
    geometry.add("Scalars", {std::int16_t{-300}, true, std::int32_t{-70000}, 1.5f, 0.1});

    // With 1000 the longest array, 300 doubles, is stored raw. With 2 the arrays of 300, 6 and 3
    // elements are deflated while the two floats of KeyValueFloat stay raw, so both forms occur in
    // one file.
    for (const std::size_t compressAbove : {std::size_t{1000}, std::size_t{2}}) {
        SCOPED_TRACE(compressAbove);
        const std::vector<std::uint8_t> bytes = BigEndianWriter(compressAbove).write(tree, 6100);
        Element back;
        qvnfbx::TreeReadResult info;
        const qvn::Result read = qvnfbx::readTree(bytes, back, info);
        ASSERT_TRUE(read.ok()) << read.messageText();
        EXPECT_EQ(info.encoding, qvnfbx::Encoding::Binary);
        EXPECT_EQ(info.version, 6100u);
        EXPECT_EQ(back, tree);
    }
    // The importer reports the version of a big-endian header as well.
    qvntest::ScratchFolder folder("qvn-fbx-big-endian");
    const std::string path = (folder.path() / "big.fbx").string();
    // The header says 7300 while the tree's own FBXVersion record still says 6100, so the 7300
    // expected below has to come from the header.
    writeBytes(path, BigEndianWriter(1000).write(tree, 7300));
    qvnfbx::Importer importer;
    ASSERT_TRUE(importer.initialize(path));
    EXPECT_TRUE(importer.isFbx());
    int major = 0, minor = 0, revision = 0;
    importer.fileVersion(major, minor, revision);
    EXPECT_EQ(major * 1000 + minor * 100 + revision, 7300);
}

TEST(FbxFieldFiles, CompressedArrayCountsBeyondTheirDataAreRefusedBeforeAllocating)
{
    // A 12 kB file whose one compressed array claims 2^27 doubles (1 GiB): no deflate stream
    // of that length can hold them, so the count is refused before its buffer exists, even
    // with the default budget of 2 GiB.
    Element tree;
    tree.add("A", {std::vector<double>(1500, 0.5)});
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(tree, bytes).ok());
    // A record header takes 25 bytes here: three 64-bit numbers and the name length. The count is
    // then at offset 54, after the type letter at 53, and the encoding flag is four bytes further
    // on.
    constexpr std::size_t kArrayCount = 27 + 25 + 1 + 1; // header, record header, name, type
    ASSERT_EQ(bytes[kArrayCount - 1], 'd');
    std::uint32_t encoding = 0;
    std::memcpy(&encoding, bytes.data() + kArrayCount + 4, 4);
    ASSERT_EQ(encoding, 1u) << "the fixture's array must be stored compressed";
    // 2^27 doubles need 1,073,741,824 bytes. Deflate expands at most about 1032 to 1, so even all
    // 12,500 bytes of this file could give no more than about 13 million.
    const std::uint32_t count = std::uint32_t{1} << 27;
    std::memcpy(bytes.data() + kArrayCount, &count, 4);
    bytes.resize(12500, 0xEE);

    Element back;
    qvnfbx::TreeReadResult info;
    const qvn::Result read = qvnfbx::readTree(bytes, back, info);
    EXPECT_FALSE(read.ok());
    // The exact message shows that the count was refused, not that inflating failed later.
    EXPECT_EQ(read.messageText(), "compressed array count larger than its data can hold");
}

TEST(FbxFieldFiles, VersionsBeforeSixAreRefusedByName)
{
    Element tree;
    tree.add("A", {std::int32_t{1}});
    std::vector<std::uint8_t> binary;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(tree, binary, 7400).ok());
    const std::uint32_t old = 5800;
    // The file was written as version 7400 and gets another number at offset 23, after the 20-byte
    // magic and the three tail bytes. The other bytes stay as they were.
    std::memcpy(binary.data() + 23, &old, 4);
    const std::string ascii = "; FBX 5.8.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 5800\n}\n";
    // There is no comment line here, so the version has to come from the FBXVersion record. The
    // different number, 5000, shows that the message reports the version found.
    const std::string asciiByRecord = "FBXHeaderExtension:  {\n\tFBXVersion: 5000\n}\n";
    const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
        {binary, "unsupported FBX version 5800: FBX 6.0 to 7.7 files are read"},
        {bytesOf(ascii), "unsupported FBX version 5800: FBX 6.0 to 7.7 files are read"},
        {bytesOf(asciiByRecord), "unsupported FBX version 5000: FBX 6.0 to 7.7 files are read"},
    };
    for (const auto& [bytes, text] : cases) {
        Element back;
        qvnfbx::TreeReadResult info;
        const qvn::Result read = qvnfbx::readTree(bytes, back, info);
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.messageText(), text);
    }
}

} // namespace
} // namespace fbx_sdk_test
