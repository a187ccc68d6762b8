#include "tests/formats/usd/lib/stage/UsdStageTestSupport.h"

#include <chrono>
#include <future>

namespace {

using qvnusd::Float3;
using qvnusd::Path;
using qvnusd::Prim;
using qvnusd::Stage;
using qvnusd::Token;
using qvnusdtest::primAt;
using qvnusdtest::primNames;

TEST(UsdStageComposition, SubLayerExternalAndInternalReferencesCompose)
{
    std::shared_ptr<Stage> stage;
    const qvn::Result opened = Stage::open(qvnusdtest::usdFixture("stage_root.usda"), true, stage);
    ASSERT_TRUE(opened.ok()) << opened.messageText();
    EXPECT_TRUE(stage->compositionWarnings().empty());

    // The "over" with an internal reference to a def is defined and carries its type and
    // values, which come from the external asset through /root/A.
    const Prim mesh = primAt(*stage, "/root/C/mesh");
    ASSERT_TRUE(mesh.isValid());
    EXPECT_TRUE(mesh.isDefined());
    EXPECT_EQ(mesh.typeName(), Token("Mesh"));
    std::vector<Float3> points;
    ASSERT_TRUE(mesh.attribute("points").get(points));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[2], (Float3{{1, 1, 0}}));
    EXPECT_EQ(mesh.attribute("points").typeName(), Token("point3f[]"));

    // The sub-layer's opinion loses to the root layer's; what only it says still counts.
    float size = 0;
    float fromSubLayer = 0;
    ASSERT_TRUE(primAt(*stage, "/root").attribute("size").get(size));
    ASSERT_TRUE(primAt(*stage, "/root").attribute("fromSubLayer").get(fromSubLayer));
    EXPECT_EQ(size, 2.0f);
    EXPECT_EQ(fromSubLayer, 5.0f);

    // Paths inside the referenced asset are moved under the referencing prim.
    const std::vector<Path> targets = primAt(*stage, "/root/A/mesh_3").relationship("material:binding").targets();
    EXPECT_EQ(targets, std::vector<Path>{Path("/root/A/Looks/red")});
    EXPECT_EQ(primAt(*stage, "/root/A/mesh_3").relationship("proxyPrim").targets(),
              std::vector<Path>{Path("/root/A/Looks")});
    EXPECT_EQ(primNames(stage->traverse()),
              (std::vector<std::string>{"root", "A", "mesh_3", "Looks", "red", "C", "mesh"}));
    EXPECT_EQ(stage->defaultPrim().path(), Path("/root"));
}

TEST(UsdStageComposition, InstancesShareOnePrototype)
{
    qvnusdtest::StageFiles files("usd-stage-instances");
    files.write("tree.usda", R"(( defaultPrim = "Tree" )
def Xform "Tree" { def Mesh "trunk" { float3[] extent = [(0, 0, 0), (1, 1, 1)] } def Xform "crown" { def Mesh "leaves" {} } }
)");
    files.write("scene.usda", R"(
def Xform "world" {
    def "a" ( instanceable = true prepend references = @./tree.usda@ ) { double3 xformOp:translate = (1, 0, 0) }
    def "b" ( instanceable = true prepend references = @./tree.usda@ ) { double3 xformOp:translate = (2, 0, 0) }
    def "c" ( prepend references = @./tree.usda@ ) {}
}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    const Prim a = primAt(*stage, "/world/a");
    const Prim b = primAt(*stage, "/world/b");
    ASSERT_TRUE(a.isInstance());
    ASSERT_TRUE(b.isInstance());
    EXPECT_FALSE(a.isInstanceProxy());
    EXPECT_EQ(a.prototypePath(), b.prototypePath());

    const Prim leavesA = primAt(*stage, "/world/a/crown/leaves");
    const Prim leavesB = primAt(*stage, "/world/b/crown/leaves");
    ASSERT_TRUE(leavesA.isValid());
    EXPECT_TRUE(leavesA.isInstanceProxy());
    EXPECT_EQ(leavesA.path(), Path("/world/a/crown/leaves"));
    EXPECT_EQ(leavesA.prototypePath(), leavesB.prototypePath());
    EXPECT_EQ(leavesA.prototypePath(), a.prototypePath().appendChild("crown").appendChild("leaves"));
    EXPECT_EQ(leavesA.typeName(), Token("Mesh"));
    EXPECT_EQ(primNames(a.children()), (std::vector<std::string>{"trunk", "crown"}));
    // The instance keeps its own opinions; its proxies read the one prototype.
    EXPECT_TRUE(a.attribute("xformOp:translate").hasAuthoredValue());
    EXPECT_EQ(&leavesA.primIndex(), &leavesB.primIndex());

    // A prim that is not instanceable composes its own children.
    const Prim c = primAt(*stage, "/world/c");
    EXPECT_FALSE(c.isInstance());
    EXPECT_FALSE(primAt(*stage, "/world/c/trunk").isInstanceProxy());
    EXPECT_TRUE(primAt(*stage, "/world/c/trunk").prototypePath().isEmpty());

    // Instance proxies cannot be edited.
    EXPECT_FALSE(stage->definePrim(Path("/world/a/trunk/extra")).isValid());
    EXPECT_FALSE(leavesA.attribute("visibility").set(Token("invisible")));
}

TEST(UsdStageComposition, ActivePrimOrderAndVariantSelection)
{
    qvnusdtest::StageFiles files("usd-stage-filters");
    files.write("scene.usda", R"(
def Xform "root" (
    variants = { string shape = "ball" }
    prepend variantSets = "shape"
)
{
    reorder nameChildren = ["z", "x"]
    def Xform "x" {}
    def Xform "y" ( active = false ) { def Mesh "hidden" {} }
    def Xform "z" {}
    over "onlyOver" {}
    class "abstract" {}
    variantSet "shape" = {
        "ball" { def Sphere "ballShape" {} float radius = 2 }
        "box" { def Cube "boxShape" {} float radius = 3 }
    }
}
)");
    files.write("chooser.usda", R"(
def "chosen" ( prepend references = @./scene.usda@</root> variants = { string shape = "box" } ) {}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    const Prim root = primAt(*stage, "/root");
    // Names the order leaves out stay behind the listed name they followed.
    EXPECT_EQ(primNames(root.children()), (std::vector<std::string>{"z", "ballShape", "x"}));
    EXPECT_EQ(primNames(root.allChildren()),
              (std::vector<std::string>{"z", "onlyOver", "abstract", "ballShape", "x", "y"}));
    EXPECT_FALSE(primAt(*stage, "/root/y").isActive());
    EXPECT_TRUE(primAt(*stage, "/root/abstract").isAbstract());
    EXPECT_EQ(primNames(stage->traverse()), (std::vector<std::string>{"root", "z", "ballShape", "x"}));
    float radius = 0;
    ASSERT_TRUE(root.attribute("radius").get(radius));
    EXPECT_EQ(radius, 2.0f);

    // A stronger selection on the referencing prim picks the other variant.
    const auto chooser = files.open("chooser.usda");
    ASSERT_TRUE(chooser);
    const Prim chosen = primAt(*chooser, "/chosen");
    ASSERT_TRUE(chosen.attribute("radius").get(radius));
    EXPECT_EQ(radius, 3.0f);
    EXPECT_EQ(primNames(chosen.children()), (std::vector<std::string>{"z", "boxShape", "x"}));
    EXPECT_EQ(primAt(*chooser, "/chosen/boxShape").typeName(), Token("Cube"));
}

TEST(UsdStageComposition, StrengthOrderOfArcs)
{
    qvnusdtest::StageFiles files("usd-stage-strength");
    files.write("asset.usda", R"(( defaultPrim = "asset" )
def "asset" { float fromReference = 1 float shared = 1 }
)");
    files.write("heavy.usda", R"(( defaultPrim = "heavy" )
def "heavy" { float fromPayload = 4 float shared = 4 def "inside" {} }
)");
    files.write("scene.usda", R"(
class "_base" { float fromInherit = 2 float shared = 2 }
def "thing" (
    inherits = </_base>
    prepend references = @./asset.usda@
    prepend payload = @./heavy.usda@
    variants = { string v = "one" }
    prepend variantSets = "v"
)
{
    variantSet "v" = { "one" { float fromVariant = 3 float shared = 3 } }
}
def "local" ( inherits = </_base> ) { float shared = 0 }
over "overInheriting" ( inherits = </_base> prepend references = @./asset.usda@ ) {}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    const Prim thing = primAt(*stage, "/thing");
    const struct {
        const char* prim;
        const char* name;
        float expected;
    } cases[] = {
        {"/thing", "shared", 2}, // inherits are stronger than variants, references and payloads
        {"/thing", "fromInherit", 2}, {"/thing", "fromVariant", 3}, {"/thing", "fromReference", 1},
        {"/thing", "fromPayload", 4}, {"/local", "shared", 0},
    };
    for (const auto& c : cases) {
        float value = -1;
        EXPECT_TRUE(primAt(*stage, c.prim).attribute(c.name).get(value)) << c.prim << "." << c.name;
        EXPECT_EQ(value, c.expected) << c.prim << "." << c.name;
    }
    EXPECT_TRUE(thing.isLoaded());
    // The inherited class does not make a prim abstract; the referenced def defines it.
    EXPECT_FALSE(thing.isAbstract());
    EXPECT_EQ(primAt(*stage, "/overInheriting").specifier(), qvnusd::Specifier::Def);
    EXPECT_TRUE(primAt(*stage, "/thing/inside").isValid());

    // Without loading, the payload's prims and values are absent and the prim is unloaded.
    const auto unloaded = files.open("scene.usda", false);
    ASSERT_TRUE(unloaded);
    EXPECT_FALSE(primAt(*unloaded, "/thing").isLoaded());
    EXPECT_FALSE(primAt(*unloaded, "/thing").attribute("fromPayload").isValid());
    EXPECT_FALSE(primAt(*unloaded, "/thing/inside").isValid());
    EXPECT_EQ(primNames(unloaded->traverse()), (std::vector<std::string>{"local", "overInheriting"}));
}

// Each pair of neighbouring arcs in the strength order (local, inherits, variants,
// references, payloads, specializes) writes one attribute; the stronger arc's value wins.
TEST(UsdStageComposition, ArcsComposeLocalInheritsVariantsReferencesPayloadsSpecializes)
{
    qvnusdtest::StageFiles files("usd-stage-livrps");
    files.write("asset.usda", R"(( defaultPrim = "asset" )
def "asset" { float vr = 3 float rp = 3 }
)");
    files.write("heavy.usda", R"(( defaultPrim = "heavy" )
def "heavy" { float rp = 4 float ps = 4 }
)");
    files.write("scene.usda", R"(
class "_base" { float li = 1 float iv = 1 }
def "_special" { float ps = 5 float onlySpecialized = 5 }
def "thing" (
    inherits = </_base>
    specializes = </_special>
    prepend references = @./asset.usda@
    prepend payload = @./heavy.usda@
    variants = { string v = "one" }
    prepend variantSets = "v"
)
{
    float li = 0
    variantSet "v" = { "one" { float iv = 2 float vr = 2 } }
}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    const std::pair<const char*, float> cases[] = {{"li", 0}, {"iv", 1}, {"vr", 2},
                                                   {"rp", 3}, {"ps", 4}, {"onlySpecialized", 5}};
    for (const auto& [name, expected] : cases) {
        float value = -1;
        EXPECT_TRUE(primAt(*stage, "/thing").attribute(name).get(value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
}

// A variant selection written on the prim reaches the variant sets of layers behind a
// payload and two references, where weaker selections of their own are written.
TEST(UsdStageComposition, AVariantSelectionReachesVariantSetsBehindPayloadsAndReferences)
{
    qvnusdtest::StageFiles files("usd-stage-variant-payload");
    files.write("scene.usda", R"(
def Xform "P" (
    prepend payload = @./payload.usda@
    variants = { string geo = "b" }
    prepend variantSets = "geo"
)
{
    variantSet "geo" = { "a" {} "b" {} }
}
)");
    files.write("payload.usda", R"(( defaultPrim = "P" )
def "P" ( prepend references = @./geo.usda@ ) {}
)");
    files.write("geo.usda", R"(( defaultPrim = "P" )
over "V1" {
    def "ASSET" ( variants = { string geo = "a" } prepend variantSets = "geo" ) {
        variantSet "geo" = { "a" { def "shapeA" {} } }
    }
}
over "V0" {
    def "ASSET" ( variants = { string geo = "b" } prepend variantSets = "geo" ) {
        variantSet "geo" = {
            "b" ( variants = { string detail = "fine" } prepend variantSets = "detail" ) {
                variantSet "detail" = { "coarse" { def "coarse" {} } "fine" { def "shapeB" {} } }
            }
        }
    }
}
def "P" ( prepend references = [</V1/ASSET>, </V0/ASSET>] ) {}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    EXPECT_EQ(primNames(primAt(*stage, "/P").children()), std::vector<std::string>{"shapeB"});
}

// The composition rules the reference reader follows beyond the direct arcs, each on a small
// stage: an override of a global class reaches the prims that reference an asset inheriting
// it (the inherit is implied in the referencing layer stack, stronger than the reference); a
// variant selection authored inside another variant chooses in a variant set listed before
// it; an attribute of the opaque type, which holds no value, is passed over alone.
TEST(UsdStageComposition, ImpliedInheritsSelectionsInsideVariantsAndOpaqueAttributes)
{
    qvnusdtest::StageFiles files("usd-stage-implied");
    files.write("asset.usda", R"(( defaultPrim = "Asset" )
def "Asset" ( inherits = </_class_Asset> ) { float own = 1 }
class "_class_Asset" { float tint = 2 float kept = 7 }
)");
    files.write("scene.usda", R"(
def "Model" ( prepend references = @./asset.usda@ ) {}
def "Other" ( prepend references = @./asset.usda@ ) { float tint = 9 }
class "_class_Asset" { float tint = 5 }
def "P" (
    variants = { string shape = "round" }
    prepend variantSets = ["size", "shape"]
)
{
    variantSet "shape" = {
        "round" ( variants = { string size = "big" } ) { float roundness = 1 }
        "square" { float roundness = 0 }
    }
    variantSet "size" = {
        "big" { float radius = 10 }
        "small" { float radius = 1 }
    }
}
def Shader "S" {
    opaque inputs:handle
    opaque outputs:out.connect = </P>
    float after = 3
}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    const struct {
        const char* prim;
        const char* name;
        float expected;
    } cases[] = {
        {"/Model", "tint", 5},                        // the scene's class override, through the implied inherit
        {"/Model", "kept", 7},                        // what only the asset's class says still arrives
        {"/Model", "own", 1},  {"/Other", "tint", 9}, // local opinions stay strongest
        {"/P", "radius", 10},  {"/P", "roundness", 1}, {"/S", "after", 3},
    };
    for (const auto& c : cases) {
        float value = -1;
        EXPECT_TRUE(primAt(*stage, c.prim).attribute(c.name).get(value)) << c.prim << "." << c.name;
        EXPECT_EQ(value, c.expected) << c.prim << "." << c.name;
    }
    EXPECT_FALSE(primAt(*stage, "/S").attribute("inputs:handle").isValid());
    EXPECT_EQ(primNames(stage->traverse()), (std::vector<std::string>{"Model", "Other", "P", "S"}));
}

TEST(UsdStageComposition, MissingReferenceIsAWarning)
{
    qvnusdtest::StageFiles files("usd-stage-missing");
    files.write("scene.usda", R"(
def "a" ( prepend references = @./nowhere.usda@ ) { float x = 1 }
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    ASSERT_EQ(stage->compositionWarnings().size(), 1u);
    EXPECT_NE(stage->compositionWarnings()[0].find("nowhere.usda"), std::string::npos);
    EXPECT_TRUE(primAt(*stage, "/a").attribute("x").hasAuthoredValue());
}

// Targets and connections that layers edit as lists compose weakest first: the sub-layer's
// explicit list, then the root layer's deletes, adds, prepends, appends and reorders. The
// edits survive both file forms.
TEST(UsdStageComposition, ListEditedTargetsAndConnectionsCompose)
{
    qvnusdtest::StageFiles files("usd-stage-list-edits");
    files.write("weak.usda", R"(
over "p" {
    rel targets = [</a>, </b>, </c>]
    float x.connect = [</a.out>, </b.out>]
    custom rel hidden = [</a>, </b>]
}
)");
    const std::string scene = files.write("scene.usda", R"((
    subLayers = [@./weak.usda@]
)
def "p" {
    delete rel targets = </b>
    add rel targets = [</c>, </e>]
    prepend rel targets = </d>
    append rel targets = </a>
    reorder rel targets = [</e>, </d>]
    float x = 1
    prepend float x.connect = </c.out>
    delete float x.connect = </a.out>
    custom rel hidden = None
}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    const Prim p = primAt(*stage, "/p");
    EXPECT_EQ(p.relationship("targets").targets(), (std::vector<Path>{Path("/e"), Path("/a"), Path("/d"), Path("/c")}));
    EXPECT_EQ(p.attribute("x").connections(), (std::vector<Path>{Path("/c.out"), Path("/b.out")}));
    EXPECT_TRUE(p.relationship("hidden").targets().empty()) << "an explicit empty list hides the weaker one";

    const qvnusd::Layer& root = *stage->rootLayer();
    EXPECT_TRUE(qvnusdtest::parseUsda(qvnusdtest::toUsda(root))->sameContent(root));
    const std::string crate = scene + ".usdc";
    ASSERT_TRUE(root.exportTo(crate, qvnusd::LayerFormat::Usdc).ok());
    std::shared_ptr<qvnusd::Layer> fromCrate;
    ASSERT_TRUE(qvnusd::Layer::open(crate, fromCrate).ok());
    EXPECT_TRUE(fromCrate->sameContent(root));
}

// A sub-layer that cannot be opened, missing or damaged, is left out with a warning naming
// it; the rest of the layer stack composes.
TEST(UsdStageComposition, MissingOrDamagedSubLayersAreWarningsAndTheRestComposes)
{
    qvnusdtest::StageFiles files("usd-stage-missing-sublayer");
    files.write("good.usda", "def \"fromGood\" {}\n");
    files.write("damaged.usda", "def \"broken\" {\n");
    files.write("scene.usda", R"((
    subLayers = [@./gone.usda@, @./damaged.usda@, @./good.usda@]
)
def "local" {}
)");
    const auto stage = files.open("scene.usda");
    ASSERT_TRUE(stage);
    const std::vector<std::string> warnings = stage->compositionWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("gone.usda"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("damaged.usda"), std::string::npos) << warnings[1];
    EXPECT_TRUE(primAt(*stage, "/local").isValid());
    EXPECT_TRUE(primAt(*stage, "/fromGood").isValid());
}

// Cycles and runaway composition end with an error naming the layer and the prim, never a
// hang: each open runs under a time bound.
TEST(UsdStageComposition, CyclesAndRunawayCompositionAreRefused)
{
    qvnusdtest::StageFiles files("usd-stage-cycles");
    files.write("a.usda", R"(( defaultPrim = "a" )
def "a" ( prepend references = @./b.usda@ ) {}
)");
    files.write("b.usda", R"(( defaultPrim = "b" )
def "b" ( prepend references = @./a.usda@ ) {}
)");
    files.write("ancestor.usda", R"(
def "top" { def "child" ( prepend references = </top> ) {} }
)");
    files.write("deep.usda", R"(( defaultPrim = "p" )
def "p" { def "q" ( prepend references = @./deep.usda@</p> ) {} }
)");
    files.write("inherit.usda", R"(
class "c" ( inherits = </d> ) {}
class "d" ( inherits = </c> ) {}
def "user" ( inherits = </c> ) {}
)");
    files.write("sub.usda", R"(( subLayers = [@./sub.usda@] )
)");
    // Each level references the one below twice: 2^24 sites, far beyond a small budget.
    std::string fanOut;
    for (int level = 0; level < 24; ++level)
        fanOut += "def \"l" + std::to_string(level) + "\" ( prepend references = [</l" + std::to_string(level + 1) +
                  "> (offset = 1), </l" + std::to_string(level + 1) + ">] ) {}\n";
    fanOut += "def \"l24\" { float v = 1 }\n";
    files.write("fan.usda", fanOut);
    // A chain of 5,000 references, each prim to the next.
    std::string chain;
    for (int level = 0; level < 5000; ++level)
        chain += "def \"c" + std::to_string(level) + "\" ( prepend references = </c" + std::to_string(level + 1) +
                 "> ) {}\n";
    files.write("chain.usda", chain);

    const struct {
        const char* file;
        std::vector<std::string> message;
    } cases[] = {
        {"a.usda", {"composition cycle", "b.usda", "'/b'"}},
        {"ancestor.usda", {"composition cycle", "ancestor.usda", "'/top/child'"}},
        {"deep.usda", {"composition cycle", "deep.usda", "'/p/q'"}},
        {"inherit.usda", {"composition cycle", "inherit.usda"}},
        {"sub.usda", {"sub-layer cycle", "sub.usda"}},
        {"fan.usda", {"memory budget"}},
        {"chain.usda", {"arcs inside one another", "chain.usda"}},
    };
    for (const auto& c : cases) {
        auto opened = std::async(std::launch::async, [&] {
            std::shared_ptr<Stage> stage;
            qvnusd::ComposeLimits limits;
            limits.maxComposedBytes = 4u << 20;
            const qvn::Result result = files.tryOpen(c.file, stage, true, limits);
            EXPECT_FALSE(stage) << c.file;
            return result;
        });
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.file << " hangs";
        const qvn::Result result = opened.get();
        EXPECT_FALSE(result.ok()) << c.file;
        for (const std::string& part : c.message)
            EXPECT_NE(result.messageText().find(part), std::string::npos) << c.file << ": " << result.messageText();
    }
}

} // namespace
