#include "formats/usd/lib/layer/Identifier.h"
#include "formats/usd/lib/layer/Path.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace {

using qvnusd::Path;

TEST(UsdIdentifier, MakeValidIdentifierFollowsTheByteRule)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Car Paint", "Car_Paint"}, {"1abc", "_abc"}, {"", "_"}, {"\xc3\xbc", "__"}, {"mesh_3", "mesh_3"}, {"_x", "_x"},
        {"a.b:c/d", "a_b_c_d"},     {"9", "_"},
    };
    for (const auto& c : cases) {
        const std::string made = qvnusd::makeValidIdentifier(c.name);
        EXPECT_EQ(made, c.expected) << c.name;
        EXPECT_TRUE(qvnusd::isValidIdentifier(made)) << made;
        // A valid identifier is a prim name: the path built from it must be valid too.
        EXPECT_TRUE(qvnusd::isValidPathString("/" + made)) << made;
    }
}

TEST(UsdIdentifier, ValidityAndNamespaces)
{
    EXPECT_TRUE(qvnusd::isValidIdentifier("_"));
    EXPECT_FALSE(qvnusd::isValidIdentifier(""));
    EXPECT_FALSE(qvnusd::isValidIdentifier("2x"));
    EXPECT_FALSE(qvnusd::isValidIdentifier("a:b"));
    EXPECT_TRUE(qvnusd::isValidNamespacedIdentifier("primvars:st:indices"));
    EXPECT_FALSE(qvnusd::isValidNamespacedIdentifier("primvars::st"));
    EXPECT_FALSE(qvnusd::isValidNamespacedIdentifier(":st"));
    EXPECT_FALSE(qvnusd::isValidNamespacedIdentifier("st:"));
}

TEST(UsdPath, ValidityOfPathStrings)
{
    const struct {
        const char* text;
        bool valid;
        Path::Kind kind;
    } cases[] = {
        {"/root/material/Mat", true, Path::Kind::Prim},
        {"/root/Cube.xformOp:translate", true, Path::Kind::Property},
        {"/root//x", false, Path::Kind::Empty},
        {"root/ x", false, Path::Kind::Empty},
        {"/", true, Path::Kind::AbsoluteRoot},
        {".", true, Path::Kind::ReflexiveRelative},
        {"Cube", true, Path::Kind::Prim},
        {"../Mat/Shader", true, Path::Kind::Prim},
        {".points", true, Path::Kind::Property},
        {"/a{shading=red}", true, Path::Kind::VariantSelection},
        {"/a{shading=red}b/c", true, Path::Kind::Prim},
        {"/a{shading=}", true, Path::Kind::VariantSelection},
        {"/a.rel[/b/c]", true, Path::Kind::Target},
        {"/a.rel[/b.x].attr", true, Path::Kind::RelationalAttribute},
        {"", false, Path::Kind::Empty},
        {"/root/", false, Path::Kind::Empty},
        {"//root", false, Path::Kind::Empty},
        {"/.x", false, Path::Kind::Empty},
        {"/1abc", false, Path::Kind::Empty},
        {"/a.b.c", false, Path::Kind::Empty},
        {"/a.b:", false, Path::Kind::Empty},
        {"/a{set}", false, Path::Kind::Empty},
        {"/a.rel[/b", false, Path::Kind::Empty},
        {"/a.rel[b c]", false, Path::Kind::Empty},
        {"/a/b/", false, Path::Kind::Empty},
        {"/\xc3\xbc", false, Path::Kind::Empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvnusd::isValidPathString(c.text), c.valid) << c.text;
        const Path path(c.text);
        EXPECT_EQ(path.kind(), c.kind) << c.text;
        EXPECT_EQ(path.isEmpty(), !c.valid) << c.text;
    }
}

TEST(UsdPath, NavigationAndAppending)
{
    const Path root = Path::absoluteRoot();
    const Path cube = root.appendChild("root").appendChild("Cube");
    EXPECT_EQ(cube.text(), "/root/Cube");
    EXPECT_EQ(cube.name(), "Cube");
    EXPECT_EQ(cube.parent().text(), "/root");
    EXPECT_EQ(cube.parent().parent(), root);
    EXPECT_TRUE(root.parent().isEmpty());

    const Path translate = cube.appendProperty("xformOp:translate");
    EXPECT_EQ(translate.text(), "/root/Cube.xformOp:translate");
    EXPECT_TRUE(translate.isPropertyPath());
    EXPECT_EQ(translate.name(), "xformOp:translate");
    EXPECT_EQ(translate.parent(), cube);
    EXPECT_EQ(translate.primPath(), cube);

    const Path variant = cube.appendVariantSelection("look", "red");
    EXPECT_EQ(variant.text(), "/root/Cube{look=red}");
    EXPECT_EQ(variant.name(), "red");
    EXPECT_EQ(variant.parent(), cube);
    const Path inVariant = variant.appendChild("Geom");
    EXPECT_EQ(inVariant.text(), "/root/Cube{look=red}Geom");
    EXPECT_EQ(inVariant.parent(), variant);
    EXPECT_EQ(inVariant.appendProperty("points").primPath(), inVariant);

    const Path target = cube.appendProperty("material:binding").appendTarget(Path("/root/Mat"));
    EXPECT_EQ(target.text(), "/root/Cube.material:binding[/root/Mat]");
    EXPECT_EQ(target.name(), "/root/Mat");
    EXPECT_EQ(target.parent().text(), "/root/Cube.material:binding");
    EXPECT_EQ(target.primPath(), cube);

    // Elements that do not belong give the empty path rather than a malformed one.
    EXPECT_TRUE(cube.appendChild("Car Paint").isEmpty());
    EXPECT_TRUE(translate.appendChild("x").isEmpty());
    EXPECT_TRUE(cube.appendProperty("a::b").isEmpty());
    EXPECT_TRUE(root.appendProperty("x").isEmpty());
    EXPECT_TRUE(cube.appendVariantSelection("bad set", "x").isEmpty());
    EXPECT_EQ(Path("../Mat.outputs:rgb").primPath().text(), "../Mat");
    EXPECT_EQ(Path("../Mat").parent().text(), "..");
    EXPECT_EQ(Path("..").parent().text(), "../..");
    EXPECT_EQ(Path("Mat").parent().text(), ".");
    EXPECT_EQ(Path(".").parent().text(), "..");
    EXPECT_EQ(Path("..").kind(), Path::Kind::Prim);
}

// Paths made in different ways (parsed, appended, copied) are one key: equality, hashing and
// ordering follow the text, whatever storage the paths share.
TEST(UsdPath, EqualTextsAreOneKey)
{
    const Path appended = Path::absoluteRoot().appendChild("root").appendChild("Cube");
    const Path parsed("/root/Cube");
    const Path copy = appended;
    for (const Path* path : {&parsed, &copy}) {
        EXPECT_EQ(*path, appended);
        EXPECT_EQ(std::hash<Path>()(*path), std::hash<Path>()(appended));
        EXPECT_FALSE(*path < appended);
        EXPECT_FALSE(appended < *path);
    }
    EXPECT_NE(appended, appended.parent());
    EXPECT_NE(appended, Path("/root/Cubf"));
    EXPECT_TRUE(appended.parent() < appended);
    EXPECT_EQ(Path(), Path("no path"));
    EXPECT_EQ(Path().text(), "");
    EXPECT_NE(Path(), Path::absoluteRoot());

    std::unordered_map<Path, int> keyed;
    keyed[parsed] = 1;
    keyed[appended.appendProperty("size")] = 2;
    EXPECT_EQ(keyed.at(appended), 1);
    EXPECT_EQ(keyed.at(Path("/root/Cube.size")), 2);
    EXPECT_EQ(keyed.count(Path("/root")), 0u);
}

// An absolute path is kept element by element: every text comes back whole, and its parent,
// prefix and prim-name count follow the elements.
TEST(UsdPath, TextsSurviveTheSplitIntoElements)
{
    const struct {
        const char* text;
        const char* parent;
        std::size_t primNames;
    } cases[] = {
        {"/root", "/", 1},
        {"/root/a/b", "/root/a", 3},
        {"/a{v=x}b", "/a{v=x}", 2},
        {"/a{v=x}/b", "/a{v=x}", 2},
        {"/a{v=x}{w=y-1}", "/a{v=x}", 1},
        {"/a/b.xformOp:translate", "/a/b", 2},
        {"/a.rel[/b/c]", "/a.rel", 1},
        {"/a.rel[/b.x[/c]].attr", "/a.rel[/b.x[/c]]", 1},
    };
    for (const auto& c : cases) {
        const Path path(c.text);
        ASSERT_FALSE(path.isEmpty()) << c.text;
        EXPECT_EQ(path.text(), c.text);
        EXPECT_EQ(path.textSize(), std::string(c.text).size()) << c.text;
        EXPECT_EQ(path.parent(), Path(c.parent)) << c.text;
        EXPECT_EQ(path.primNameCount(), c.primNames) << c.text;
        EXPECT_TRUE(path.hasPrefix(path.parent())) << c.text;
        EXPECT_TRUE(path.hasPrefix(Path::absoluteRoot())) << c.text;
        EXPECT_FALSE(path.parent().hasPrefix(path)) << c.text;
    }
    EXPECT_FALSE(Path("/ab").hasPrefix(Path("/a")));
    EXPECT_FALSE(Path("Cube").hasPrefix(Path::absoluteRoot()));
    EXPECT_TRUE(Path("../a.b").hasPrefix(Path("../a")));
}

// A hierarchy far deeper than any file holds: its paths share their elements, and dropping
// the deepest one frees the whole chain without running out of stack.
TEST(UsdPath, DeepPathsShareTheirElements)
{
    constexpr std::size_t kDepth = 200000;
    Path path = Path::absoluteRoot();
    Path middle;
    for (std::size_t level = 0; level < kDepth; ++level) {
        path = path.appendChild("n");
        if (level == kDepth / 2)
            middle = path;
    }
    EXPECT_EQ(path.textSize(), 2 * kDepth);
    EXPECT_EQ(path.primNameCount(), kDepth);
    EXPECT_TRUE(path.hasPrefix(middle));
    // Built again from the root, or from its text, it is the same path.
    Path again = Path::absoluteRoot();
    for (std::size_t level = 0; level < kDepth; ++level)
        again = again.appendChild("n");
    EXPECT_EQ(again, path);
    EXPECT_EQ(Path(path.text()), path);
    EXPECT_EQ(std::hash<Path>()(again), std::hash<Path>()(path));
    again = Path();
    path = Path();
    EXPECT_EQ(middle.primNameCount(), kDepth / 2 + 1);
}

// A path that a static object holds is released at exit, after this thread's own storage is
// gone (a cached layer, as the stage benchmark keeps one).
Path& pathKeptUntilExit()
{
    static Path kept;
    return kept;
}

TEST(UsdPath, APathHeldUntilExitIsFreedAfterTheThreadsStorage)
{
    // A release on this thread before: its queue of parents exists from here on.
    Path("/before/b/c");
    pathKeptUntilExit() = Path("/kept/b/c/d");
    EXPECT_EQ(pathKeptUntilExit().text(), "/kept/b/c/d");
}

} // namespace
