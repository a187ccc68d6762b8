/*
 * Checks that an FBX document held in memory keeps its meaning when it goes through a file or a
 * tree of elements and back. The helpers object and sampleDocument build a small linked scene, and
 * writtenAndRead sends it through a file in a given encoding. The first test compares the result
 * with the original; later ones call toTree and fromTree directly or read a hand-written ASCII
 * file. The last two cover absent values, unreadable records and writes that fail.
 */
#include "formats/fbx/sdk/FbxBase64.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include <random>

namespace fbx_sdk_test {
namespace {

using qvnfbx::Document;
using qvnfbx::Element;
using qvnfbx::Object;
using qvnfbx::Property;

constexpr std::int64_t kModel = 1001;
constexpr std::int64_t kMaterial = 2002;
constexpr std::int64_t kTexture = 3003;
constexpr std::int64_t kVideo = 4004;

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The cast keeps
// the low eight bits of each 32-bit number.
std::vector<std::uint8_t> randomBytes(std::size_t size)
{
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The type goes into both className and the element's name. It is copied into the first and moved
// into the second, and that order matters: after the move the parameter can no longer be relied on
// to hold the text.
Object object(std::int64_t id, std::string type, std::string name, std::string subclass)
{
    Object o;
    o.id = id;
    o.className = type;
    o.element.name = std::move(type);
    o.name = std::move(name);
    o.subclass = std::move(subclass);
    return o;
}

// Builds a chain that ends at the scene root: video to texture, texture to a material property,
// material to model, model to root. The given bytes become the video's embedded content.
Document sampleDocument(const std::vector<std::uint8_t>& content)
{
    Document document;
    document.sceneInfo.set({"LastSaved|ApplicationName", "KString", "", "", {std::string("qvne tests")}});
    document.sceneInfo.set({"LastSaved|ApplicationVersion", "KString", "", "", {std::string("1.2")}});
    document.globalSettings.set({"UpAxis", "int", "Integer", "", {std::int32_t{2}}});
    document.globalSettings.set({"UnitScaleFactor", "double", "Number", "", {100.0}});
    auto materialTemplate = std::make_shared<qvnfbx::PropertyTable>();
    // The material below sets no Opacity of its own, so a lookup of it has to fall back on this
    // template's 0.5.
    materialTemplate->set({"Opacity", "double", "Number", "", {0.5}});
    document.templates["Material"] = {"FbxSurfaceMaterial", materialTemplate};

    Object model = object(kModel, "Model", "Box::Part", "Mesh");
    model.properties.set({"Lcl Translation", "Lcl Translation", "", "A", {1.0, 2.0, 3.0}});
    document.addObject(std::move(model));
    Object material = object(kMaterial, "Material", "Paint", "");
    material.properties.set({"3dsMax|Parameters|base_color", "ColorAndAlpha", "", "A", {0.25, 0.5, 0.75, 1.0}});
    document.addObject(std::move(material));
    Object texture = object(kTexture, "Texture", "Map", "");
    texture.element.add("FileName", {std::string("C:\\maps\\wood.png")});
    texture.element.add("RelativeFilename", {std::string("maps\\wood.png")});
    document.addObject(std::move(texture));
    Object video = object(kVideo, "Video", "Map", "Clip");
    video.element.add("Content", {qvnfbx::RawBytes{content}});
    document.addObject(std::move(video));

    // A connection lists its kind, the child, the parent and the parent's property. The property
    // is empty for the object links (OO) and names the material's input for the texture (OP).
    document.connect({"OO", kModel, qvnfbx::kSceneRootId, ""});
    document.connect({"OO", kMaterial, kModel, ""});
    document.connect({"OP", kTexture, kMaterial, "3dsMax|Parameters|base_color_map"});
    document.connect({"OO", kVideo, kTexture, ""});
    return document;
}

// Failures are reported with EXPECT because the fatal ASSERT macros need a function that returns
// void. After a failed read the caller gets whatever back holds, and its own ASSERT lines stop the
// test.
Document writtenAndRead(const Document& document, qvnfbx::Encoding encoding, const char* name)
{
    qvntest::ScratchFolder folder("qvn-fbx-document");
    const std::string path = (folder.path() / name).string();
    const qvn::Result written = qvnfbx::writeDocumentFile(path, document, encoding);
    EXPECT_TRUE(written.ok()) << written.messageText();
    Document back;
    const qvn::Result read = qvnfbx::readDocumentFile(path, back);
    EXPECT_TRUE(read.ok()) << read.messageText();
    return back;
}

TEST(FbxDocument, PropertiesConnectionsNamesAndContentSurviveBothEncodings)
{
    const std::vector<std::uint8_t> content = randomBytes(1 << 20);
    const Document original = sampleDocument(content);
    for (const auto encoding : {qvnfbx::Encoding::Binary, qvnfbx::Encoding::Ascii}) {
        SCOPED_TRACE(encoding == qvnfbx::Encoding::Binary ? "binary" : "ASCII");
        const Document back = writtenAndRead(original, encoding, "doc.fbx");
        ASSERT_EQ(back.objects().size(), 4u);
        EXPECT_EQ(back.applicationName(), "qvne tests");
        EXPECT_EQ(back.applicationVersion(), "1.2");

        const Object* model = back.findObject(kModel);
        ASSERT_TRUE(model);
        // The name contains the separator that ASCII files put between class and name, as in
        // "Video::Clip" further down. Reading may strip a class prefix but must not cut the name
        // itself to "Part".
        EXPECT_EQ(model->name, "Box::Part");
        EXPECT_EQ(model->className, "Model");
        EXPECT_EQ(model->subclass, "Mesh");
        EXPECT_EQ(model->properties.number("Lcl Translation", 2), 3.0);

        const Object* material = back.findObject(kMaterial);
        ASSERT_TRUE(material);
        const Property* color = material->properties.find("3dsMax|Parameters|base_color");
        ASSERT_TRUE(color);
        EXPECT_EQ(*color, *original.findObject(kMaterial)->properties.find("3dsMax|Parameters|base_color"));
        // A property the object lacks comes from its type's template.
        EXPECT_EQ(material->properties.number("Opacity"), 0.5);
        // findOwn ignores the template. A null here shows that the round trip did not copy the
        // template's value into the object.
        EXPECT_EQ(material->properties.findOwn("Opacity"), nullptr);

        const auto maps = back.connectionsTo(kMaterial, "3dsMax|Parameters|base_color_map");
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(maps[0]->kind, "OP");
        EXPECT_EQ(maps[0]->child, kTexture);
        // An empty property name selects object links, and the texture's link names a property, so
        // nothing matches. Leaving the argument out drops the filter, and the same link is
        // counted.
        EXPECT_EQ(back.connectionsTo(kMaterial, "").size(), 0u);
        EXPECT_EQ(back.connectionsTo(kMaterial).size(), 1u);
        const auto fromModel = back.connectionsFrom(kModel);
        ASSERT_EQ(fromModel.size(), 1u);
        EXPECT_EQ(fromModel[0]->parent, qvnfbx::kSceneRootId);
        EXPECT_EQ(back.connections(), original.connections());

        const Object* texture = back.findObject(kTexture);
        ASSERT_TRUE(texture);
        EXPECT_EQ(Document::textureFileName(*texture), "C:\\maps\\wood.png");
        EXPECT_EQ(Document::textureRelativeFilename(*texture), "maps\\wood.png");
        const Object* video = back.findObject(kVideo);
        ASSERT_TRUE(video);
        const qvnfbx::RawBytes* bytes = Document::videoContent(*video);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(bytes->bytes == content) << "embedded content changed";

        const auto settings = back.globalSettingsValues();
        EXPECT_EQ(settings.upAxis, 2);
        EXPECT_EQ(settings.unitScaleFactor, 100.0);
        EXPECT_EQ(settings.frontAxis, 2) << "absent values keep their defaults";
        EXPECT_EQ(settings.timeSpanStop, 46186158000);
    }
}

TEST(FbxDocument, DefinitionsAreRebuiltFromTheObjects)
{
    Document document = sampleDocument({1, 2, 3});
    document.addObject(object(5005, "Model", "Second", "Null"));
    const Element tree = document.toTree();
    const Element* definitions = tree.child("Definitions");
    ASSERT_TRUE(definitions);
    std::map<std::string, std::int64_t> counts;
    for (const Element& type : definitions->children) {
        // The children also include the total Count record, which is not a type and is skipped
        // here.
        if (type.name == "ObjectType")
            counts[*qvnfbx::stringOf(type.values.at(0))] = *qvnfbx::integerOf(type.child("Count")->values.at(0));
    }
    const std::map<std::string, std::int64_t> expected = {
        {"GlobalSettings", 1}, {"Model", 2}, {"Material", 1}, {"Texture", 1}, {"Video", 1}};
    EXPECT_EQ(counts, expected);
    // The total includes the global settings: 1 + 2 + 1 + 1 + 1 = 6.
    EXPECT_EQ(*qvnfbx::integerOf(definitions->child("Count")->values.at(0)), 6);
}

TEST(FbxDocument, WrittenFilesHaveTheTopLevelRecordsInOrderAndKeepUnmodelledOnes)
{
    Element root;
    // The records go in out of file order, so toTree has to move them: Creator from last to fourth
    // place, Takes from first to last.
    root.add("Takes").add("Current", {std::string("Take 001")});
    root.add("Documents").add("Count", {std::int32_t{1}});
    root.add("Custom", {std::string("kept")});
    root.add("References");
    root.add("Creator", {std::string("some tool")});
    Document document;
    ASSERT_TRUE(Document::fromTree(root, document).ok());
    const Element tree = document.toTree();
    std::vector<std::string> names;
    for (const Element& record : tree.children)
        names.push_back(record.name);
    // Seven of the twelve records are made by toTree, since root supplies five. Documents, Custom
    // and References stand between GlobalSettings and Definitions in the order root gave them.
    const std::vector<std::string> expected = {"FBXHeaderExtension", "FileId",    "CreationTime", "Creator",
                                               "GlobalSettings",     "Documents", "Custom",       "References",
                                               "Definitions",        "Objects",   "Connections",  "Takes"};
    EXPECT_EQ(names, expected);
    // Equality covers values and children, so the given Creator must survive instead of being
    // replaced by a generated one.
    EXPECT_EQ(*tree.child("Creator"), *root.child("Creator"));
    EXPECT_EQ(*tree.child("Takes"), *root.child("Takes"));
    EXPECT_EQ(*tree.child("Custom"), *root.child("Custom"));
}

TEST(FbxDocument, AsciiContentSplitIntoPaddedFragmentsReadsWhole)
{
    // Four bytes encode to eight characters ending in two padding signs, five bytes to eight
    // ending in one. Joining the texts before decoding would leave padding in the middle, so each
    // fragment has to be decoded by itself and the bytes appended.
    const std::vector<std::uint8_t> first = {'h', 'e', 'l', 'l'};       // "aGVsbA==", padded
    const std::vector<std::uint8_t> second = {'o', ' ', 'w', 'o', 'r'}; // "byB3b3I=", padded
    // The comma after "Content:" stands where a first value would be, and the comma after the
    // first fragment carries the list on to the next line.
    const std::string text = "; FBX 7.4.0 project file\n"
                             "Objects:  {\n"
                             "\tVideo: 77, \"Video::Clip\", \"Clip\" {\n"
                             "\t\tType: \"Clip\"\n"
                             "\t\tContent: , \"" +
                             qvnfbx::encodeBase64(first) + "\",\n\t\t\"" + qvnfbx::encodeBase64(second) +
                             "\"\n"
                             "\t}\n"
                             "}\n";
    qvntest::ScratchFolder folder("qvn-fbx-content");
    const std::string path = (folder.path() / "split.fbx").string();
    qvntest::writeFile(path, text);
    Document document;
    const qvn::Result read = qvnfbx::readDocumentFile(path, document);
    ASSERT_TRUE(read.ok()) << read.messageText();
    const Object* video = document.findObject(77);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->name, "Clip");
    EXPECT_EQ(video->className, "Video");
    const qvnfbx::RawBytes* content = Document::videoContent(*video);
    ASSERT_TRUE(content);
    EXPECT_EQ(textOf(content->bytes), "hello wor");
}

TEST(FbxDocument, AbsentValuesAndBadRecordsAreReportedNotThrown)
{
    Document empty;
    const auto defaults = empty.globalSettingsValues();
    EXPECT_EQ(defaults.upAxis, 1);
    EXPECT_EQ(defaults.upAxisSign, 1);
    EXPECT_EQ(defaults.coordAxis, 0);
    EXPECT_EQ(defaults.unitScaleFactor, 1.0);
    EXPECT_EQ(defaults.customFrameRate, -1.0);
    EXPECT_EQ(empty.applicationName(), "");

    const Property property{"Color", "ColorRGB", "", "A", {0.1, 0.2, 0.3}};
    // Three values have indexes 0 to 2, so value(3) is one past the end and gives null instead of
    // reading beyond the list.
    EXPECT_NE(property.value(2), nullptr);
    EXPECT_EQ(property.value(3), nullptr);
    qvnfbx::PropertyTable table;
    table.set(property);
    EXPECT_EQ(table.number("Color", 3), std::nullopt);
    EXPECT_EQ(table.text("Color"), nullptr);
    EXPECT_EQ(table.number("Missing"), std::nullopt);

    const struct {
        const char* what;
        Element record;
    } bad[] = {
        // (An object named by text alone is the 6.x layout, which reads.)
        {"object without id", Element{"Objects", {}, {Element{"Model", {}, {}}}}},
        {"object whose id is raw bytes", Element{"Objects", {}, {Element{"Model", {qvnfbx::RawBytes{{1}}}, {}}}}},
        {"property record without its fields",
         Element{"GlobalSettings", {}, {Element{"Properties70", {}, {Element{"P", {std::string("UpAxis")}, {}}}}}}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        Element root;
        root.children.push_back(c.record);
        Document document;
        const qvn::Result read = Document::fromTree(root, document);
        EXPECT_FALSE(read.ok());
        EXPECT_FALSE(read.messageText().empty());
    }

    // A connection that cannot be read is named, and the others are read.
    Element root;
    // The first record has no parent, the second is a property link without a property name, and
    // the third is complete. Reading still succeeds: the two bad ones are listed by their
    // position, counted from 1, and the third is kept.
    root.children.push_back(Element{"Connections",
                                    {},
                                    {Element{"C", {std::string("OO"), std::int64_t{1}}, {}},
                                     Element{"C", {std::string("OP"), std::int64_t{1}, std::int64_t{2}}, {}},
                                     Element{"C", {std::string("OO"), std::int64_t{1}, std::int64_t{2}}, {}}}});
    Document document;
    ASSERT_TRUE(Document::fromTree(root, document).ok());
    EXPECT_EQ(document.unreadableConnections,
              (std::vector<std::string>{"connection 1: connection without its kind, child and parent",
                                        "connection 2: property connection without its property"}));
    EXPECT_EQ(document.connections(), (std::vector<qvnfbx::Connection>{{"OO", 1, 2, ""}}));
}

TEST(FbxDocument, FailedWriteIsAFailure)
{
    qvntest::ScratchFolder folder("qvn-fbx-write");
    const std::string path = (folder.path() / "missing" / "out.fbx").string();
    for (const auto encoding : {qvnfbx::Encoding::Binary, qvnfbx::Encoding::Ascii})
        EXPECT_FALSE(qvnfbx::writeDocumentFile(path, sampleDocument({1}), encoding).ok());
    // On Linux /dev/full opens normally but fails writes with a no-space error. With a document
    // this small the error may not appear until buffered output is flushed, and it must still
    // reach the result. Systems without the device skip this part.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(qvnfbx::writeDocumentFile("/dev/full", sampleDocument({1}), qvnfbx::Encoding::Binary).ok());
        EXPECT_FALSE(qvnfbx::writeDocumentFile("/dev/full", sampleDocument({1}), qvnfbx::Encoding::Ascii).ok());
    }
}

} // namespace
} // namespace fbx_sdk_test
