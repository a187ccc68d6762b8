#include "tests/formats/fbx/sdk/FbxTestSupport.h"

namespace fbx_sdk_test {
namespace {

using qvnfbx::Document;

constexpr const char* kObj = "o part\n"
                             "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\n"
                             "vn 0 0 1\nvn 0 1 0\n"
                             "usemtl red\n"
                             "f 1//1 2//1 3//1 4//1\n"
                             "usemtl blue\n"
                             "f 1//2 2//2 6//2 5//2\nf 2//2 3//2 6//2\n";

constexpr const char* kMtl = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";

class FbxAssimpOracle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(assimpInstalled()) << kAssimpHint; }

    std::string path(const char* name) const { return (folder.path() / name).string(); }

    // `assimp export` of the test's OBJ with the format flag ("-ffbx" or "-ffbxa").
    void exportObj(const char* flag, const char* name)
    {
        qvntest::writeFile(path("in.obj"), std::string("mtllib in.mtl\n") + kObj);
        qvntest::writeFile(path("in.mtl"), kMtl);
        ASSERT_EQ(qvntest::runProgram({"assimp", "export", path("in.obj"), path(name), flag},
                                      qvntest::kProgramTimeLimit, path("assimp.log")),
                  0)
            << qvntest::readFile(path("assimp.log"));
    }

    // `assimp info` of a file: true when it opens it.
    bool assimpOpens(const std::string& file)
    {
        const int status = qvntest::runProgram({"assimp", "info", file}, qvntest::kProgramTimeLimit, path("info.log"));
        const std::string log = qvntest::readFile(path("info.log"));
        EXPECT_EQ(status, 0) << log;
        return status == 0 && log.find("Error") == std::string::npos;
    }

    Document read(const char* name)
    {
        Document document;
        const qvn::Result result = qvnfbx::readDocumentFile(path(name), document);
        EXPECT_TRUE(result.ok()) << name << ": " << result.messageText();
        return document;
    }

    qvntest::ScratchFolder folder{"qvn-fbx-assimp"};
};

std::size_t countOf(const Document& document, std::string_view type)
{
    std::size_t n = 0;
    for (const qvnfbx::Object& object : document.objects())
        n += object.element.name == type;
    return n;
}

const qvnfbx::Value* geometryArray(const Document& document, std::string_view name)
{
    for (const qvnfbx::Object& object : document.objects()) {
        if (object.element.name == "Geometry") {
            const qvnfbx::Element* record = object.element.child(name);
            return record && record->value(0) ? record->value(0) : nullptr;
        }
    }
    return nullptr;
}

TEST_F(FbxAssimpOracle, BinaryAndAsciiExportsOfOneObjLoadAlike)
{
    exportObj("-ffbx", "binary.fbx");
    exportObj("-ffbxa", "ascii.fbx");
    const std::string head = qvntest::readFile(path("binary.fbx")).substr(0, 18);
    ASSERT_EQ(head, "Kaydara FBX Binary") << "assimp wrote no binary file";
    // The footer of the independent writer has the layout our writer follows.
    EXPECT_EQ(footerVersion(bytesOf(qvntest::readFile(path("binary.fbx")))), 7500u);
    const Document binary = read("binary.fbx");
    const Document ascii = read("ascii.fbx");
    EXPECT_EQ(binary.version, 7500u);
    for (const char* type : {"Model", "Geometry", "Material"}) {
        SCOPED_TRACE(type);
        EXPECT_GT(countOf(binary, type), 0u);
        EXPECT_EQ(countOf(binary, type), countOf(ascii, type));
    }
    EXPECT_GE(countOf(binary, "Material"), 2u) << "one per OBJ material";
    for (const char* name : {"Vertices", "PolygonVertexIndex"}) {
        SCOPED_TRACE(name);
        const qvnfbx::Value* fromBinary = geometryArray(binary, name);
        const qvnfbx::Value* fromAscii = geometryArray(ascii, name);
        ASSERT_TRUE(fromBinary && fromAscii);
        EXPECT_GT(qvnfbx::elementCount(*fromBinary), 0u);
        EXPECT_EQ(*fromBinary, *fromAscii);
    }
    // Names as "Name\x00\x01Class" and "Class::Name" give the same name and class.
    for (const qvnfbx::Object& object : binary.objects()) {
        const qvnfbx::Object* same = ascii.findObject(object.id);
        if (!same)
            continue;
        EXPECT_EQ(same->name, object.name);
        EXPECT_EQ(same->className, object.className);
    }
}

TEST_F(FbxAssimpOracle, OurFilesOpenInAssimp)
{
    exportObj("-ffbx", "source.fbx");
    const Document source = read("source.fbx");
    for (const auto encoding : {qvnfbx::Encoding::Binary, qvnfbx::Encoding::Ascii}) {
        const bool binary = encoding == qvnfbx::Encoding::Binary;
        SCOPED_TRACE(binary ? "binary" : "ASCII");
        const std::string out = path(binary ? "ours-binary.fbx" : "ours-ascii.fbx");
        const qvn::Result written = qvnfbx::writeDocumentFile(out, source, encoding);
        ASSERT_TRUE(written.ok()) << written.messageText();
        const std::string head = qvntest::readFile(out).substr(0, 27);
        if (binary)
            EXPECT_EQ(head, std::string("Kaydara FBX Binary  \0\x1a\0\x14\x1e\0\0", 27));
        else
            EXPECT_EQ(head.substr(0, 24), "; FBX 7.7.0 project file");
        EXPECT_TRUE(assimpOpens(out));
    }
}

} // namespace
} // namespace fbx_sdk_test
