/*
 * Turns one compile-time list of rows into what the store is made of: four typed entry tables,
 * four maps from id to slot, and next to them the list of documentation groups. Small constexpr
 * helpers build the rows, and static assertions check that the list is complete, so the table
 * builders can index by slot without a check at run time. The tables and the maps are both made by
 * walking this list and filtering it by kind, which keeps the slot of an id the same in both. The
 * maps are filled during static initialisation, the tables when their builder is called.
 */
#include "settings/ParameterStore.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// The built-in content of the flat parameter store: one row per slot of the four tables, with
// the id, the initial value, the documented range or valid values, the hidden mark and the
// description. The table builders, the id maps and (through them) the documentation are made
// from these rows only.

namespace qvnx::parameters {

namespace {

// The numeric values matter: rowsCoverEverySlotOnce() uses them as indices into an array of four
// counters, so the enumerators have to stay 0 to 3 without a gap. A fifth kind needs a larger
// array there, a place in the list of kinds that its second loop runs over, and a case in
// slotCount().
enum class Kind : std::uint8_t { kFlag, kReal, kInt, kString };

// A wide record that can hold a row of any kind, so that all rows fit into one array and one loop
// can check them. A row uses the five members up to the description plus those of its own kind;
// the rest keep their defaults, and the builders of the other kinds never look at them. The texts
// are views of string literals, which live as long as the program, so a row owns nothing and can
// be a compile-time constant.
struct Row {
    // The helpers set the five members from here to the description by position, in `Row{...}`, so
    // their order must not change on its own. The id and the description have the same type: if
    // they changed places, the code would still compile, and descriptions would end up as keys of
    // the id maps.
    Kind kind;
    // Position in the table of the row's own kind, not in kRows. Real 0, for example, is the 65th
    // row of the list, after the 64 Flag rows, but the first element of the table of reals.
    std::int32_t slot;
    // Has to be unique within its kind, because it becomes a key of that kind's map. The part
    // before the colon selects the documentation group: `ao:strength` belongs to the group with
    // the key `ao`.
    std::string_view id; // empty: a slot that no parameter fills
    // Affects the documentation only. A hidden row still gets its table entry and its place in the
    // id map, so it can be read by slot and found by id like a shown one.
    bool hidden;
    // Goes into the JSON document without escaping, so a double quote, a backslash or a line break
    // in it would damage the output. The same limit applies to the other texts of a row.
    std::string_view description;
    // From here on the members have default initialisers, which is why the aggregate
    // initialisation in the helpers can stop after the description. Each of these members is set
    // by the helper of one kind only.
    bool flag = false;
    double real = 0.0;
    // The limits travel to the entry unchanged. Neither the helpers nor the static assertions
    // compare the initial value with them.
    double realMinimum = 0.0;
    double realMaximum = 0.0;
    std::int32_t integer = 0;
    std::int32_t intMinimum = 0;
    std::int32_t intMaximum = 0;
    // Used by a single row, `baking:sampleCount`, whose values {1, 4, 8, 16} cannot be expressed
    // by the limits 1 and 16. The other Int rows leave it empty and so are documented by their
    // numbers.
    std::string_view rangeText = {};
    // Initial value of a String row. Empty is an ordinary value here, as in
    // `compact:nodeNamingScript`; what marks an unfilled slot is an empty id, not an empty text.
    std::string_view text = {};
    // Written for human readers, in a notation that differs from row to row: quoted words in
    // braces, words separated by semicolons or commas, or patterns such as `<REAL> <REAL> <REAL>`.
    // Code that tried to check a value against it would have to cope with all of these.
    std::string_view validValues = {};
};

// These two names stand for the hidden mark, hence the sense: shown is false. In a Flag row the
// mark directly follows the initial value, which is a bool as well, so swapping the two would
// compile and silently change both the value and the documentation.
constexpr bool kShown = false;
constexpr bool kHidden = true;
// Marks a range without a real upper limit. Ranges that are open downwards use its negative, as
// `decimation:skinningWeight` does with -kMaxD to kMaxD.
constexpr double kMaxD = std::numeric_limits<double>::max();
// For a floating-point type, min() is the smallest positive normal number, about 2.2e-308, and not
// the most negative value. Rows use it as the lower end of a range that excludes zero, such as the
// factor of `export:scaling`; a range that includes negative numbers needs -kMaxD instead.
constexpr double kMinD = std::numeric_limits<double>::min();
// The value is 2147483647. It is the upper end for Int rows that have no narrower limit, such as
// `rendering:sampleCount`.
constexpr std::int32_t kMaxI = std::numeric_limits<std::int32_t>::max();

// Fills the five common members first and then the value member of its kind; the helpers for the
// other kinds follow the same pattern. As an example, `flag(1, "ao:replaceOriginal", true, kShown,
// ...)` gives a row with slot 1, `hidden` false and `flag` true. Since the helpers are constexpr,
// the whole list is computed by the compiler and needs no code at start-up.
constexpr Row flag(std::int32_t slot, std::string_view id, bool initial, bool hidden, std::string_view description)
{
    Row row{Kind::kFlag, slot, id, hidden, description};
    row.flag = initial;
    return row;
}

// Initial value, minimum and maximum are three doubles in a row, so the compiler cannot notice a
// wrong order. Whole numbers in the list are converted by the call: `real(0,
// "segmentation:chartAngleDeg", 130, 0, 360, ...)` stores 130.0 with the limits 0.0 and 360.0.
constexpr Row real(std::int32_t slot, std::string_view id, double initial, double minimum, double maximum, bool hidden,
                   std::string_view description)
{
    // Long descriptions in the list are split into adjacent literals, which the compiler joins
    // without adding a space. Each piece therefore has to carry the blank itself, as `"... 0 =
    // keep result, "` does before the next piece.
    Row row{Kind::kReal, slot, id, hidden, description};
    // Takes the literal as it stands. The hexadecimal `0x1p-11` of `packing:chartPadding` means 2
    // to the power of -11, or 0.00048828125, which a double holds exactly.
    row.real = initial;
    row.realMinimum = minimum;
    row.realMaximum = maximum;
    return row;
}

// `rangeText` comes last so that it can be left out, which nearly all rows do. A row that gives it
// still has to pass numeric limits: `baking:sampleCount` stores the minimum 1, the maximum 16 and
// the text "{1, 4, 8, 16}", and all three reach the entry.
constexpr Row integer(std::int32_t slot, std::string_view id, std::int32_t initial, std::int32_t minimum,
                      std::int32_t maximum, bool hidden, std::string_view description, std::string_view rangeText = {})
{
    Row row{Kind::kInt, slot, id, hidden, description};
    row.integer = initial;
    row.intMinimum = minimum;
    row.intMaximum = maximum;
    row.rangeText = rangeText;
    return row;
}

// The initial text comes before the valid values, and both are string views, so an exchange of the
// two would go unnoticed. `text(11, "decimation:method", "quadric", "{'quadric', 'edgeLength'}",
// ...)` starts with the value `quadric` and documents two choices. Nothing checks that the initial
// text is among them.
constexpr Row text(std::int32_t slot, std::string_view id, std::string_view initial, std::string_view validValues,
                   bool hidden, std::string_view description)
{
    Row row{Kind::kString, slot, id, hidden, description};
    // Only the view is stored, not the characters. Whatever is passed has to outlive every later
    // use of the row, which holds for string literals and for constants such as kMapFormats that
    // refer to one.
    row.text = initial;
    row.validValues = validValues;
    return row;
}

// Keeps the place of a slot that has no parameter: Flag 60, Int 67 and String 36. Without such a
// row the coverage check would fail at the following slot, and renumbering to close the gap would
// shift the slots that readers pass as constants. Because the id is empty, buildEntries() leaves
// the slot as a default-constructed entry and buildIndex() adds no key for it.
constexpr Row empty(Kind kind, std::int32_t slot) { return Row{kind, slot, {}, kHidden, {}}; }

// Shared texts of the runs of similar rows.
constexpr std::string_view kMapFormats = "jpg; png; png8; ktx-basis-etc1s; ktx-basis-uastc; webp";
// Shared by the four stream rows, String 53 to 56, so a change here alters the documented values
// of all of them. The inner quotes are single ones, which can stand inside a JSON string as they
// are.
constexpr std::string_view kStreamTargets = "{<filename>, 'stdout', 'stderr', 'none'}";

// Element type and length are deduced: each helper returns a Row, and the length is the number of
// rows written here. Within a kind the slots have to count up from 0 without a gap. To use a free
// slot, replace its empty() row. To add a slot, append a row with the next number at the end of
// its kind, raise that kind's slot count in the header and adjust the total asserted below.
// Removing a parameter means putting an empty() row in its place, so that the later slots keep
// their numbers.
constexpr std::array kRows = {
    // Flags.
    flag(0, "ao:enabled", false, kShown, "enables baking of an ambient occlusion map"),
    flag(1, "ao:replaceOriginal", true, kShown, "replaces an existing occlusion map with the baked one"),
    flag(2, "ao:replaceMissingAlbedo", false, kShown,
         "uses the baked ambient occlusion as base color where a material has none"),
    flag(3, "ao:useDistance", false, kHidden, "weights occlusion by hit distance instead of counting hits"),
    flag(4, "rendering:showBackFaces", false, kShown, "turns rendering of backfaces on/off"),
    flag(5, "rendering:enableDropShadow", true, kShown, "turns the drop shadow below the model on/off"),
    flag(6, "rendering:disableEnvMap", false, kShown, "renders without lighting from the environment map"),
    flag(7, "export:preferBinaryFormat", true, kShown,
         "prefers the binary variant of an export format where there is one"),
    flag(8, "export:excludeTangents", true, kShown,
         "prevents export of tangent data, expects render client to compute them in MikkTSpace"),
    flag(9, "export:convertToMetalRough", false, kShown,
         "converts specular-glossiness materials to metallic-roughness on export"),
    flag(10, "export:writeInfo", false, kHidden, "writes an information file next to each exported asset"),
    flag(11, "import:discardUnusedUVs", false, kShown, "discards UV sets that no material uses on import"),
    flag(12, "export:discardUnusedUVs", false, kShown, "discards UV sets that no material uses on export"),
    flag(13, "import:rotateZUp", false, kShown, "rotates a Z-up input asset to Y-up"),
    flag(14, "import:recomputeNormals", false, kShown,
         "recomputes the normals of the input meshes instead of validating them"),
    flag(15, "import:discardAnimations", false, kShown, "discards the animations of the input asset"),
    flag(16, "import:discardMorphTargets", false, kShown, "discards the morph targets of the input asset"),
    flag(17, "import:discardLights", false, kShown, "discards the lights of the input asset"),
    flag(18, "import:discardCameras", false, kShown, "discards the cameras of the input asset"),
    flag(19, "import:restrictToSubfolders", false, kShown,
         "only loads referenced files from the folder of the input file and its subfolders"),
    flag(20, "import:fbxNormalmapYFlip", false, kShown, "flips the green channel of normal maps read from FBX files"),
    flag(21, "import:fixAnimationData", false, kHidden, "repairs skin weights and animation data on import"),
    flag(22, "unwrapping:cutOverlappingPieces", true, kShown, "splits charts whose UVs overlap into separate charts"),
    flag(23, "decimation:collapseUnconnectedVertices", true, kShown,
         "allows collapsing nearby vertices that share no edge"),
    flag(24, "decimation:preserveTopology", false, kShown, "keeps the mesh topology unchanged during decimation"),
    flag(25, "decimation:preserveUVs", false, kShown, "keeps UV seams during decimation"),
    flag(26, "decimation:preserveTiledUVs", false, kShown,
         "keeps the UVs of meshes with tiling textures during decimation"),
    flag(27, "decimation:preserveMaterialBorders", false, kShown,
         "keeps the borders between materials during decimation"),
    flag(28, "decimation:preserveCommonMeshBorders", true, kShown,
         "keeps the borders that meshes share during decimation"),
    flag(29, "decimation:preserveNormals", false, kShown, "keeps normal seams during decimation"),
    flag(30, "compact:addUVsToTiledMeshes", false, kShown, "generates new UVs for meshes with tiling textures"),
    flag(31, "compact:removeInvisibleGeometry", false, kShown,
         "removes geometry that cannot be seen from outside the model"),
    flag(32, "compact:allowRectangularPOTTextures", false, kShown,
         "allows power-of-two textures whose width and height differ"),
    flag(33, "compact:aggregateUVs", false, kShown, "aggregates the UVs of all meshes into shared atlases"),
    flag(34, "baking:tangentSpaceNormals", true, kShown, "bakes normal maps in tangent space instead of object space"),
    flag(35, "baking:generateDisplacement", false, kShown, "bakes a displacement map"),
    flag(36, "baking:generateNormal", true, kShown, "bakes a normal map"),
    flag(37, "baking:forceNormalRebaking", false, kShown, "bakes normal maps even where the source has none"),
    flag(38, "baking:fixedAtlasResolution", false, kShown,
         "if false, each texture's pixel budget is divided by all atlases"),
    flag(39, "baking:floatNormalMap", false, kHidden, "bakes normal maps with floating-point texels"),
    flag(40, "baking:filterNormalMap", true, kHidden, "filters baked normal maps"),
    flag(41, "baking:bakeCombinedScene", false, kShown, "bakes from the whole scene instead of mesh by mesh"),
    flag(42, "baking:topologicalHolesToAlpha", false, kShown, "makes the texels of topological holes transparent"),
    flag(43, "baking:blendAlphaLayers", true, kHidden, "blends overlapping transparent layers while baking"),
    flag(44, "baking:recomputeNormals", true, kShown, "recomputes the normals of the target mesh before baking"),
    flag(45, "export:displacementToNormalMapAlpha", false, kShown,
         "stores the displacement map in the alpha channel of the normal map"),
    flag(46, "export:forceSeparateOcclusionMap", false, kShown, "writes the occlusion map as a texture of its own"),
    flag(47, "export:forceDoubleSidedMaterials", false, kShown, "exports every material as double-sided"),
    flag(48, "export:unlitMaterials", false, kShown, "exports every material as unlit"),
    flag(49, "export:centerModel", false, kShown, "moves the center of the model to the origin before export"),
    flag(50, "export:optimizeFaceOrder", true, kHidden, "reorders faces for vertex cache efficiency on export"),
    flag(51, "export:preserveTextureFilenames", false, kShown, "keeps the file names of input textures on export"),
    flag(52, "export:fbxUnitsConversion", true, kShown, "converts units when exporting FBX files"),
    flag(53, "export:fbxNormalmapYFlip", false, kShown, "flips the green channel of normal maps written to FBX files"),
    flag(54, "export:gltfIgnorePbrExtensions", false, kShown, "leaves the PBR material extensions out of glTF exports"),
    flag(55, "decimation:recomputeNormals", true, kShown, "recomputes the normals after decimation"),
    flag(56, "remeshing:quadDominant", false, kHidden, "builds a quad-dominant mesh when remeshing"),
    flag(57, "visibility:perMesh", false, kShown, "decides visibility per mesh instead of per triangle"),
    flag(58, "visibility:ignoreTransparency", false, kHidden,
         "treats transparent surfaces as opaque when computing visibility"),
    flag(59, "info:analyzeAsset", false, kHidden, "adds an analysis of the asset to the information file"),
    empty(Kind::kFlag, 60),
    flag(61, "general:dataConsistencyChecks", false, kHidden, "enables extra model data consistency checks"),
    flag(62, "remeshing:enabled", false, kShown, "replaces decimation by remeshing"),
    flag(63, "remeshing:smoothing", true, kHidden, "smooths the remeshed surface"),

    // Reals.
    real(0, "segmentation:chartAngleDeg", 130, 0, 360, kShown,
         "threshold (degrees) for overall curvature of 3D charts"),
    real(1, "ao:filterRadius", 3, 0, 16, kShown, "radius, in texels, of the filter applied to baked ambient occlusion"),
    real(2, "ao:strength", 0.85, 0, 1, kShown, "strength of the baked ambient occlusion (0 = none, 1 = full)"),
    real(3, "decimation:collapseDistanceThreshold", 0.005, 0, 0.1, kShown,
         "threshold w.r.t BBox diagonal for collapsing nearby vertices"),
    real(4, "decimation:qualityWeight", 0, 0, 1, kHidden, "weight of triangle quality against geometric error"),
    real(5, "compact:pixelsPerUnitLength", 0, 0, kMaxD, kShown, "number of pixels per unit length (e.g. per meter)"),
    real(6, "compact:decimationRerunIncrement", 50, -kMaxD, 200, kHidden,
         "target increment when decimation target is not reached (<0 = rerun ignoring UVs, 0 = keep result, "
         "]0, 200] = rerun with target set to result + x %"),
    real(7, "material:defaultRoughness", 0.5, 0, 1, kShown, "default material roughness"),
    real(8, "material:defaultMetallic", 0, 0, 1, kShown, "default material metallic value"),
    real(9, "segmentation:cutAngleDeg", 88, 0, 180, kShown, "threshold (degrees) for cutting sharp edges"),
    real(10, "packing:chartPadding", 0x1p-11, 0, 1, kHidden,
         "padding between packed charts, relative to the atlas size"),
    real(11, "inpainting:radius", 32, 0, 32, kShown, "radius, in pixels, for texture inpainting"),
    real(12, "inpainting:normalMapRadius", -1, -1, 32, kHidden,
         "radius, in pixels, for normal map inpainting (-1 = same as for other textures)"),
    real(13, "decimation:boundaryPreservationFactor", 0.5, 0, 1, kShown,
         "how strongly mesh borders are kept during decimation (0 = not at all, 1 = fully)"),
    real(14, "decimation:tiledUVThreshold", 1.5, 1, kMaxD, kShown,
         "UV extent after which a UV channel is considered repeating (= tiling texture)"),
    real(15, "decimation:probQuadricStddev", 0, 0, kMaxD, kShown,
         "standard deviation of the probabilistic quadrics (0 = plain quadrics)"),
    real(16, "decimation:morphTargetWeight", 0, -kMaxD, kMaxD, kHidden,
         "error weight of morph target deltas during decimation"),
    real(17, "decimation:skinningWeight", 0, -kMaxD, kMaxD, kHidden,
         "error weight of skinning weights during decimation"),
    real(18, "baking:maxCageDistance", 0, 0, 1, kHidden,
         "Maximum distance calculated as a fraction of the bounding box diagonal"),
    real(19, "baking:forcedDisplacementMin", 0, -kMaxD, kMaxD, kShown, "lower end of the baked displacement range"),
    real(20, "baking:forcedDisplacementMax", 0, -kMaxD, kMaxD, kShown, "upper end of the baked displacement range"),
    real(21, "baking:skipNormalsRoughnessThreshold", 0, 0, 1, kShown,
         "roughness value below which difference in normals between source/target are not baked"),
    real(22, "baking:normalMapScale", 1, kMinD, kMaxD, kShown, "scale of the baked normal map"),
    real(23, "general:normalsHardAngleDeg", 60, 0, 180, kShown,
         "hard angle (degrees) used for normal generation (0 = everything flat, 180 = everything smooth)"),
    real(24, "export:scaling", 1, kMinD, kMaxD, kShown,
         "asset scaling before export, does not affect asset for further processing"),
    real(25, "unwrapping:maxAngleErrorDeg", 114, 0, kMaxD, kShown,
         "the maximum angle (degrees) difference between UV and 3D space beyond which a chart is split and "
         "re-unwrapped"),
    real(26, "unwrapping:uvScale", 1, kMinD, kMaxD, kHidden, "scale applied to generated UVs"),
    real(27, "remeshing:offset", 0, 1, kMaxD, kHidden, "offset of the remeshed surface from the input surface"),
    real(28, "import:alphaMapBlendToMaskThreshold", 1.1, 0, 2, kShown,
         "switch a blended material to a mask if the alpha map mean value is above the given value"),
    real(29, "import:alphaMapToOpaqueThreshold", 1, 0, 1, kShown,
         "consider the material opaque if the alpha map mean value is above the given value [0, 1]"),
    real(30, "import:maxCADTessellationDeviation", -1, 1e-09, 100, kShown,
         "maximum deviation of the triangles from the original CAD surface, percentage relative to the bounding "
         "box size"),
    real(31, "import:maxCADTessellationDeviationAngle", -1, 1e-09, 360, kHidden,
         "maximum angle (degrees) between the triangles and the original CAD surface"),
    real(32, "import:maxCADTesselationEdgeLength", -1, 1e-09, kMaxD, kHidden,
         "maximum edge length of the triangles of a CAD tessellation"),
    real(33, "rendering:cameraVerticalFOVDeg", 0, 0, 90, kShown,
         "camera vertical field of view in degrees. 0 will use default values"),
    real(34, "rendering:IBLIntensity", 1, 0, 100, kShown, "Intensity multiplier for the IBL. 1.0 is default"),
    real(35, "rendering:IBLBackgroundBlur", 0.4, 0, 1, kShown,
         "IBL background blur level. 0 not blurred, 1 fully blurred"),

    // Ints.
    integer(0, "decimation:maxVertexVirtualEdges", 200, 0, kMaxI, kHidden,
            "maximum number of virtual edges per vertex for collapsing unconnected vertices"),
    integer(1, "export:preferredUVChannel", 0, 0, kMaxI, kShown,
            "UV channel that is exported when a format supports only one"),
    integer(2, "export:mipmapCount", 2, 1, kMaxI, kShown,
            "number of mipmap levels generated on export (only supported for KTX2 files)"),
    integer(3, "export:ktxQuality", 128, 0, 255, kShown,
            "compression quality for KTX (0 = lowest quality but max compression, 255 = max quality)"),
    integer(4, "export:ktxCompressionSpeed", 2, 0, 5, kShown,
            "compression speed for KTX (0 = fast, 5 = slow but higher quality)"),
    integer(5, "export:jpgQuality", 90, 1, 100, kShown, "quality (in percent) of images exported as JPG"),
    integer(6, "export:jpgQualityNormals", 95, 1, 100, kShown, "quality (in percent) of normal maps exported as JPG"),
    integer(7, "export:webpQuality", 93, 1, 100, kShown, "quality (in percent) of images exported as WebP"),
    integer(8, "export:webpQualityNormals", 95, 1, 100, kShown, "quality (in percent) of normal maps exported as WebP"),
    integer(9, "export:maxNormalMapResolution", 16384, 1, 16384, kShown, "maximum resolution of exported normal maps"),
    integer(10, "export:maxBaseColorMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported base color maps"),
    integer(11, "export:maxEmissiveMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported emissive maps"),
    integer(12, "export:maxMetallicMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported metallic maps"),
    integer(13, "export:maxRoughnessMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported roughness maps"),
    integer(14, "export:maxOcclusionMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported occlusion maps"),
    integer(15, "export:maxDisplacementMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported displacement maps"),
    integer(16, "export:maxClearcoatMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported clearcoat maps"),
    integer(17, "export:maxClearcoatRoughnessMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported clearcoat roughness maps"),
    integer(18, "export:maxClearcoatNormalMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported clearcoat normal maps"),
    integer(19, "export:maxTransmissionMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported transmission maps"),
    integer(20, "export:maxSheenColorMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported sheen color maps"),
    integer(21, "export:maxSheenRoughnessMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported sheen roughness maps"),
    integer(22, "export:maxSpecularMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported specular maps"),
    integer(23, "export:maxThicknessMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported thickness maps"),
    integer(24, "export:maxIridescenceMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported iridescence maps"),
    integer(25, "export:maxIridescenceThicknessMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported iridescence thickness maps"),
    integer(26, "export:maxGenericMapResolution", 16384, 1, 16384, kShown,
            "maximum resolution of exported maps of any other kind"),
    integer(27, "compact:baseColorFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which a base color texture counts as flat"),
    integer(28, "compact:normalsFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which a normal map counts as flat"),
    integer(29, "compact:metallicFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which a metallic texture counts as flat"),
    integer(30, "compact:roughnessFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which a roughness texture counts as flat"),
    integer(31, "compact:emissiveFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which an emissive texture counts as flat"),
    integer(32, "compact:occlusionFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which an occlusion texture counts as flat"),
    integer(33, "compact:displacementFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which a displacement texture counts as flat"),
    integer(34, "compact:specularFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which a specular texture counts as flat"),
    integer(35, "compact:defaultFlatTexThreshold", 0, 0, 255, kShown,
            "largest color difference (0 to 255) for which a texture of any other kind counts as flat"),
    integer(36, "compact:atlasingFactor", 1, 1, 10, kShown, "divide each created atlas into n new atlases"),
    integer(37, "rendering:imageWidth", 1024, 1, 16384, kShown, "width of rendered images in pixels"),
    integer(38, "rendering:imageHeight", 1024, 1, 16384, kShown, "height of rendered images in pixels"),
    integer(39, "ao:vertexSamples", 100, 1, 1024, kShown, "number of samples per vertex for AO computation"),
    integer(40, "ao:textureSamples", 48, 8, 64, kShown,
            "number of samples per texel for AO map generation (converted to a multiple of 8)"),
    integer(41, "logging:infoLevel", 3, 0, 4, kShown, "logging verbosity (0 = quiet, 4 = debug)"),
    integer(42, "baking:normalMapResolution", 2048, 1, 16384, kShown, "resolution of baked normal maps"),
    integer(43, "baking:baseColorMapResolution", 2048, 1, 16384, kShown, "resolution of baked base color maps"),
    integer(44, "baking:emissiveMapResolution", 2048, 1, 16384, kShown, "resolution of baked emissive maps"),
    integer(45, "baking:metallicMapResolution", 2048, 1, 16384, kShown, "resolution of baked metallic maps"),
    integer(46, "baking:roughnessMapResolution", 2048, 1, 16384, kShown, "resolution of baked roughness maps"),
    integer(47, "baking:occlusionMapResolution", 2048, 1, 16384, kShown, "resolution of baked occlusion maps"),
    integer(48, "baking:displacementMapResolution", 2048, 1, 16384, kShown, "resolution of baked displacement maps"),
    integer(49, "baking:clearcoatMapResolution", 2048, 1, 16384, kShown, "resolution of baked clearcoat maps"),
    integer(50, "baking:clearcoatRoughnessMapResolution", 2048, 1, 16384, kShown,
            "resolution of baked clearcoat roughness maps"),
    integer(51, "baking:clearcoatNormalMapResolution", 2048, 1, 16384, kShown,
            "resolution of baked clearcoat normal maps"),
    integer(52, "baking:transmissionMapResolution", 2048, 1, 16384, kShown, "resolution of baked transmission maps"),
    integer(53, "baking:sheenColorMapResolution", 2048, 1, 16384, kShown, "resolution of baked sheen color maps"),
    integer(54, "baking:sheenRoughnessMapResolution", 2048, 1, 16384, kShown,
            "resolution of baked sheen roughness maps"),
    integer(55, "baking:specularColorMapResolution", 2048, 1, 16384, kShown, "resolution of baked specular color maps"),
    integer(56, "baking:specularValueMapResolution", 2048, 1, 16384, kShown, "resolution of baked specular value maps"),
    integer(57, "baking:thicknessMapResolution", 2048, 1, 16384, kShown, "resolution of baked thickness maps"),
    integer(58, "baking:iridescenceMapResolution", 2048, 1, 16384, kShown, "resolution of baked iridescence maps"),
    integer(59, "baking:iridescenceThicknessMapResolution", 2048, 1, 16384, kShown,
            "resolution of baked iridescence thickness maps"),
    integer(60, "baking:genericMapResolution", 2048, 1, 16384, kShown, "resolution of baked maps of any other kind"),
    integer(61, "baking:sampleCount", 4, 1, 16, kShown, "number of samples per texel for texture baking",
            "{1, 4, 8, 16}"),
    integer(62, "rendering:sampleCount", 4, 1, kMaxI, kShown, "number of samples per pixel for rendering"),
    integer(63, "segmentation:maxPrimitivesPerChart", 10000, 1, kMaxI, kShown,
            "limits max number primitives in any UV chart"),
    integer(64, "packing:pixel_distance", 2, 1, kMaxI, kShown, "distance in pixels between packed charts"),
    integer(65, "packing:resolution", 1024, 0, kMaxI, kShown, "resolution of the atlas used for chart packing"),
    integer(66, "general:maxConcurrentThreads", 0, 0, kMaxI, kShown,
            "maximum number of concurrent threads. 0 means no limit (adapts to number of cores), other numbers "
            "act as fixed maximum."),
    empty(Kind::kInt, 67),
    integer(68, "geoCompression:positionQuantization", 14, 1, 32, kShown,
            "bits per position vertex attribute (if geometry compression is enabled)"),
    integer(69, "geoCompression:normalQuantization", 10, 1, 32, kShown,
            "bits per normal vertex attribute (if geometry compression is enabled)"),
    integer(70, "geoCompression:uvQuantization", 12, 1, 32, kShown,
            "bits per UV vertex attribute (if geometry compression is enabled)"),
    integer(71, "geoCompression:boneWeightQuantization", 12, 1, 32, kShown,
            "bits per bone weight vertex attribute (if geometry compression is enabled)"),
    integer(72, "qa:silhouetteResolution", 400, 1, kMaxI, kHidden,
            "resolution of the silhouette images used for quality checks"),
    integer(73, "remeshing:resolution", 0, 1, 11, kShown, "maximum tree depth"),
    integer(74, "flattening:preservedSceneDepth", 0, 0, kMaxI, kShown,
            "number of scene graph levels kept when flattening"),

    // Strings.
    text(0, "unwrapping:method", "isometric",
         "{'isometric', 'forwardBijective', 'fixedBoundary', 'fastConformal', 'conformal'}", kShown,
         "method to be used for UV unwrapping"),
    text(1, "packing:method", "fast64", "{'fast64', 'hierarchy'}", kHidden, "method to be used for chart packing"),
    text(2, "compact:powerOfTwoTextures", "ceil", "{'none', 'ceil', 'floor', 'round'}", kShown,
         "how texture sizes are rounded to powers of two"),
    text(3, "compact:atlasingMode", "separateAlpha",
         "{'single', 'separateAlpha', 'separateNormals', 'separateAlphaNormals', 'separateMaterials'}", kShown,
         "how materials are grouped into atlases"),
    text(4, "compact:removeSmallFeatures", "", "<REAL> or <REAL>%", kShown,
         "percentage (relative to the scene's bounding box) or absolute value (in scene units), defining the "
         "largest mesh lump bbox sidelength considered small"),
    text(5, "compact:splitMode", "auto", "{'auto', 'none', 'byOpacity', 'byMaterial'}", kShown,
         "how meshes are split when the scene graph is flattened"),
    text(6, "compact:quality", "default", "{'fast', 'thorough'}", kShown, "quality level of the compaction"),
    text(7, "compact:animationSimplification", "none", "{'none', 'conservative', 'aggressive', 'extreme'}", kShown,
         "how strongly animations are simplified"),
    text(8, "compact:nodeNamingScript", "", "", kShown, "script for defining node names"),
    text(9, "compact:materialNamingScript", "", "", kShown, "script for defining material names"),
    text(10, "flattening:mode", "auto", "{'auto', 'byOpacity', 'byMaterial', 'full', 'none'}", kShown,
         "how the scene graph is flattened"),
    text(11, "decimation:method", "quadric", "{'quadric', 'edgeLength'}", kShown,
         "method to be used for mesh decimation"),
    text(12, "decimation:defaultTarget", "f:20000", "<INT>; f:<INT>; <REAL>%; f:<REAL>%; s:<INT>; <REAL>mb", kShown,
         "decimation target used when none is given"),
    text(13, "rendering:background", "transparent",
         "{'transparent', 'white', 'black', 'gradientGray', 'vignette', 'ibl'}", kShown,
         "background of rendered images"),
    text(14, "rendering:shadingMode", "pbr",
         "{'pbr', 'wireframe', 'flat', 'diffuse', 'emissive', 'opacity', 'metallic', 'roughness', 'clearcoat', "
         "'clearcoatRoughness', 'specular', 'specularColor', 'occlusion'}",
         kShown, "shading mode of rendered images"),
    text(15, "rendering:toneMapper", "none", "{'none', 'pbrNeutral'}", kShown,
         "tone mapper applied to rendered images"),
    text(16, "rendering:cameraPosition", "auto", "auto", kShown,
         "camera position for rendering (auto = framing the whole model)"),
    text(17, "rendering:cameraViewVector", "0 0 -1", "<REAL> <REAL> <REAL>", kShown,
         "camera view direction for rendering"),
    text(18, "rendering:cameraUpVector", "0 1 0", "<REAL> <REAL> <REAL>", kShown, "camera up direction for rendering"),
    text(19, "rendering:IBLFilePath", "", "", kShown,
         "file path for the .env IBL to use for rendering. If empty, the default IBL map is used."),
    text(20, "visibility:diffusion", "none", "none, conservative", kShown,
         "how far visibility spreads to neighbouring triangles"),
    text(21, "material:defaultBaseColor", "1 1 1", "<REAL>, <REAL>, <REAL>", kShown, "default material base color"),
    text(22, "export:textureMapFilePrefix", "", "<STRING>", kShown, "prefix to be used for texture map names"),
    text(23, "export:normalMapFormat", "auto", kMapFormats, kShown, "file format of exported normal maps"),
    text(24, "export:baseColorMapFormat", "auto", kMapFormats, kShown, "file format of exported base color maps"),
    text(25, "export:occlusionMapFormat", "auto", kMapFormats, kShown, "file format of exported occlusion maps"),
    text(26, "export:displacementMapFormat", "auto", kMapFormats, kShown, "file format of exported displacement maps"),
    text(27, "export:emissiveMapFormat", "auto", kMapFormats, kShown, "file format of exported emissive maps"),
    text(28, "export:roughnessMapFormat", "auto", kMapFormats, kShown, "file format of exported roughness maps"),
    text(29, "export:metallicMapFormat", "auto", kMapFormats, kShown, "file format of exported metallic maps"),
    text(30, "export:specGlossMapFormat", "auto", kMapFormats, kShown,
         "file format of exported specular-glossiness maps"),
    text(31, "export:clearcoatMapFormat", "auto", kMapFormats, kShown, "file format of exported clearcoat maps"),
    text(32, "export:clearcoatRoughnessMapFormat", "auto", kMapFormats, kShown,
         "file format of exported clearcoat roughness maps"),
    text(33, "export:clearcoatNormalMapFormat", "auto", kMapFormats, kShown,
         "file format of exported clearcoat normal maps"),
    text(34, "export:transmissionMapFormat", "auto", kMapFormats, kShown, "file format of exported transmission maps"),
    text(35, "export:sheenColorMapFormat", "auto", kMapFormats, kShown, "file format of exported sheen color maps"),
    empty(Kind::kString, 36),
    text(37, "export:specularMapFormat", "auto", kMapFormats, kShown, "file format of exported specular maps"),
    text(38, "export:thicknessMapFormat", "auto", kMapFormats, kShown, "file format of exported thickness maps"),
    text(39, "export:iridescenceMapFormat", "auto", kMapFormats, kShown, "file format of exported iridescence maps"),
    text(40, "export:iridescenceThicknessMapFormat", "auto", kMapFormats, kShown,
         "file format of exported iridescence thickness maps"),
    text(41, "import:usdPurpose", "render", "render; proxy; guide", kHidden,
         "USD purposes that are imported, separated by commas"),
    text(42, "import:usdProfile", "arkit", "arkit; generic", kShown, "profile of USD input files"),
    text(43, "export:uastcQuality", "default", "default; high; balanced; compressed; high+compressed", kShown,
         "quality of UASTC compression for KTX"),
    text(44, "export:geometryCompression", "none", "none; draco; dracoLossy", kShown,
         "compression of exported geometry"),
    text(45, "export:textureCopyPolicy", "lossyWhenPossible", "whenPossible; lossyWhenPossible; never", kShown,
         "when input texture files are copied instead of encoded again"),
    text(46, "export:textureNamingScript", "", "", kShown, "script for defining texture names"),
    text(47, "export:overrideMaterials", "none", "none; defaults", kShown,
         "replaces the exported materials by default materials"),
    text(48, "export:usdProfile", "arkit", "arkit; omniverse; generic", kShown, "profile of exported USD files"),
    text(49, "export:fbxAxisSystem", "", "mayaZUp; mayaYUp; max; motionbuilder; opengl; directx; lightwave", kShown,
         "axis system of exported FBX files"),
    text(50, "export:fbxUnits", "m", "mm; dm; cm; m; km; inch; foot; mile; yard", kShown,
         "units of exported FBX files"),
    text(51, "export:usdUnits", "cm", "m; cm; original", kShown, "units of exported USD files"),
    text(52, "general:normalsComputationMethod", "area", "angle, area", kShown,
         "weighting of face normals used for normal generation"),
    text(53, "general:infoStream", "stdout", kStreamTargets, kHidden, "target of the info stream"),
    text(54, "general:warningStream", "stdout", kStreamTargets, kHidden, "target of the warning stream"),
    text(55, "general:errorStream", "stderr", kStreamTargets, kHidden, "target of the error stream"),
    text(56, "general:progressStream", "none", kStreamTargets, kHidden, "target of the progress stream"),
    text(57, "visibility:quality", "default", "{'default', 'fast', 'thorough', 'extreme'}", kShown,
         "quality level of the visibility computation"),
    text(58, "remeshing:method", "voxelization", "{'voxelization', 'shrinkwrap_mesh'}", kShown,
         "method to be used for remeshing"),
    text(59, "import:CADTesselationGranularity", "fine", "{'coarse', 'medium', 'fine'}", kHidden,
         "granularity of the CAD tessellation"),
};

// Links each kind to its constant in the header. buildEntries() sizes the table with this number
// and the coverage check compares the rows with it, so a constant that is changed without matching
// rows stops the build.
constexpr std::int32_t slotCount(Kind kind)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added.
    switch (kind) {
    case Kind::kFlag: return kFlagSlotCount;
    case Kind::kReal: return kRealSlotCount;
    case Kind::kInt: return kIntSlotCount;
    case Kind::kString: return kStringSlotCount;
    }
    // The four enumerators return above and do not get here. The line gives the function a defined
    // result for any other value of the type, and a count of 0 would yield an empty table.
    return 0;
}

// Every slot of every table has exactly one row, in slot order within its kind, so each
// slot is assigned at most once and all of them are covered.
constexpr bool rowsCoverEverySlotOnce()
{
    // The slot expected next for each kind, indexed by the enumerator's value. With one counter
    // per kind, the rows of different kinds could even be interleaved; only the order within a
    // kind counts.
    std::int32_t next[4] = {0, 0, 0, 0};
    for (const Row& row : kRows) {
        // Has to be a reference, so that the increment at the end of the loop body reaches the
        // counter in the array and not a copy.
        std::int32_t& expected = next[static_cast<std::size_t>(row.kind)];
        // Finds a gap, a repeat or a wrong order at the first row concerned. After Flag 59 the
        // counter stands at 60, so a next Flag row with slot 61 or a second one with slot 59
        // returns false. A negative slot fails as well, since the counters start at 0 and only
        // grow.
        if (row.slot != expected)
            return false;
        // At this point the counter equals the number of rows of this kind seen so far, which is
        // what the second loop relies on.
        ++expected;
    }
    // The loop above cannot see that rows are missing or surplus at the end of a kind. If Real 35
    // were deleted, the remaining rows would still be in order, but the counter would stop at 35
    // instead of 36; an additional row with slot 36 would take it to 37. Both cases fail here.
    for (const Kind kind : {Kind::kFlag, Kind::kReal, Kind::kInt, Kind::kString})
        if (next[static_cast<std::size_t>(kind)] != slotCount(kind))
            return false;
    return true;
}
// The total is the sum of the four slot counts: 64 + 36 + 75 + 60 = 235. The coverage check below
// implies the same number, but when a row is forgotten or added this line reports it as a plain
// count.
static_assert(kRows.size() == 235);
// Runs in the compiler, so a list with a misplaced slot cannot be built into the program. The
// indexing by `row.slot` in buildEntries() has no bounds check and depends on this assertion.
static_assert(rowsCoverEverySlotOnce());

// Allocates the kind's table with every slot empty, then builds the entry of each filled row.
template <class Entry, class Make>
std::vector<Entry> buildEntries(Kind kind, Make make)
{
    // Creates the table at its full size, which allows assigning by slot below and requires Entry
    // to have a default constructor. A slot that no row fills can still be read and yields a
    // hidden entry with empty texts, so it stays out of the documentation.
    std::vector<Entry> table(static_cast<std::size_t>(slotCount(kind)));
    // Walks the rows of all kinds and picks out one. For the flags, 64 rows match the kind, and 63
    // of them have an id and replace their default entry; slot 60 is passed over.
    for (const Row& row : kRows)
        if (row.kind == kind && !row.id.empty())
            table[static_cast<std::size_t>(row.slot)] = make(row);
    // The size equals the slot count of the kind, however many rows were filled. This is what lets
    // flagParameter() and the other accessors check a slot against the header's constant instead
    // of the size of the vector.
    return table;
}

// Gives the way back from an id to its slot, with the same row filter as buildEntries(), so each
// slot found here leads to an entry that was built from a row. Hidden rows are included. The four
// maps together hold 232 ids: 63 flags, 36 reals, 74 ints and 59 strings.
ParameterIndex buildIndex(Kind kind)
{
    ParameterIndex index;
    // emplace() does nothing when the key is already there, so if two rows of one kind had the
    // same id, the map would lead to the lower slot while both entries would exist in the table.
    // The static assertions look at slots and not at ids, so unique ids have to be kept by hand.
    // The same id in two kinds would not clash, as each kind has its own map.
    for (const Row& row : kRows)
        if (row.kind == kind && !row.id.empty())
            index.emplace(std::string(row.id), row.slot);
    // Going through the map follows the ids and not the slots. Among the flags, `ao:enabled` (slot
    // 0) is followed by `ao:replaceMissingAlbedo` (slot 2) and then by `ao:replaceOriginal` (slot
    // 1). Capital letters sort before small ones, so `import:CADTesselationGranularity` precedes
    // `import:usdProfile`.
    return index;
}

// Makes the copy explicit, since std::string has no implicit conversion from std::string_view and
// the entry constructors take strings. Each entry thus owns its texts and does not refer back to
// the rows.
std::string str(std::string_view view) { return std::string(view); }

} // namespace

std::vector<FlagParameter> buildFlagEntries()
{
    // Entry occurs only in the return type of buildEntries(), so it cannot be deduced and is named
    // here; the type of the lambda is deduced. The kind has to fit the entry type, because nothing
    // else connects the two.
    return buildEntries<FlagParameter>(Kind::kFlag, [](const Row& row) {
        // The constructor takes the initial value before the hidden mark. Both are bools, so the
        // order has to be watched when either side changes.
        return FlagParameter(str(row.id), str(row.description), row.flag, row.hidden);
    });
}

std::vector<RealParameter> buildRealEntries()
{
    // Every Real slot has a filled row, so no default entry remains in this table. A Real
    // parameter that is dropped needs an empty() row, as in the other kinds.
    return buildEntries<RealParameter>(Kind::kReal, [](const Row& row) {
        // The hidden mark moves to the end, behind the three numbers. bool and double convert to
        // each other implicitly, so a misplaced argument in this call would not be an error.
        return RealParameter(str(row.id), str(row.description), row.real, row.realMinimum, row.realMaximum, row.hidden);
    });
}

std::vector<IntParameter> buildIntEntries()
{
    // The result has 75 entries, 74 of them from rows; slot 67 keeps its default entry.
    return buildEntries<IntParameter>(Kind::kInt, [](const Row& row) {
        // An empty `rangeText` is passed on as an empty string, and that emptiness tells the
        // documentation to use the two limits instead.
        return IntParameter(str(row.id), str(row.description), row.integer, row.intMinimum, row.intMaximum,
                            str(row.rangeText), row.hidden);
    });
}

std::vector<StringParameter> buildStringEntries()
{
    // The result has 60 entries, 59 of them from rows; slot 36 keeps its default entry.
    return buildEntries<StringParameter>(Kind::kString, [](const Row& row) {
        // Four of the five arguments are strings, so only their order tells the initial text from
        // the valid values. An empty initial text is passed on as it is and makes a filled entry
        // with an empty value.
        return StringParameter(str(row.id), str(row.description), str(row.text), str(row.validValues), row.hidden);
    });
}

// Each call of one of these four functions builds a new map from the rows. For lookups the
// constants below are meant, as they hold the result of one such call for the whole run.
ParameterIndex buildFlagIndex() { return buildIndex(Kind::kFlag); }

ParameterIndex buildRealIndex() { return buildIndex(Kind::kReal); }

ParameterIndex buildIntIndex() { return buildIndex(Kind::kInt); }

ParameterIndex buildStringIndex() { return buildIndex(Kind::kString); }

// Initialised in this order during static initialisation.
const ParameterIndex flagIndex = buildFlagIndex();
// None of the maps uses another, so their order among themselves has no effect on their content.
// They need only kRows, which is a compile-time constant and therefore ready before any dynamic
// initialisation. Across source files the order is not fixed in this way, so a static initialiser
// elsewhere might find a map not yet constructed.
const ParameterIndex realIndex = buildRealIndex();
// A const variable at namespace scope normally has internal linkage. The extern declarations in
// the included header give these maps external linkage, so the include is needed for other source
// files to link to them.
const ParameterIndex intIndex = buildIntIndex();
// As the maps are const, a lookup has to use find() or at(); operator[] would insert a missing key
// and is not available on a const map.
const ParameterIndex stringIndex = buildStringIndex();

// Lists each id prefix that occurs in a shown row. The prefixes `info` and `qa` have no group:
// their only rows, `info:analyzeAsset` and `qa:silhouetteResolution`, are hidden. When a shown row
// brings in a new prefix, or one of these two rows becomes shown, a group has to be added here, or
// the parameter belongs to no group.
std::vector<ParameterGroup> buildDocumentationGroups()
{
    // The key has to match the id prefix exactly, including case, and is written without the
    // colon; the title is free text and may differ, as in "Log" for `logging`. No key is the
    // beginning of another, so matching ids by their first characters cannot put a row into two
    // groups. A new key `pack`, for instance, would break this, because it also fits the ids of
    // `packing`.
    return {
        {"General", "general"},
        {"Log", "logging"},
        {"Model Import", "import"},
        {"Model Export", "export"},
        {"Geometry Compression", "geoCompression"},
        {"Material Settings", "material"},
        {"Rendering", "rendering"},
        {"Texture Baking", "baking"},
        {"Compact", "compact"},
        {"Ambient Occlusion", "ao"},
        {"UV Inpainting", "inpainting"},
        {"Mesh Decimation", "decimation"},
        {"Remeshing", "remeshing"},
        {"Mesh Segmentation", "segmentation"},
        {"Mesh Unwrapping", "unwrapping"},
        {"Chart Packing", "packing"},
        {"Flattening", "flattening"},
        {"Visibility", "visibility"},
    };
}

} // namespace qvnx::parameters
