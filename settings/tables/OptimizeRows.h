/*
 * Describes the optimize settings as choices nested in choices, declared from the leaves up to
 * SOptimize. A document walks the other way, for example 3dModelOptimizationMethod,
 * meshAndMaterialOptimization, decimator, target, faces, percentage. The remesher and the
 * decimator have face targets of the same shape but as separate records, because a row carries a
 * single setting id. They also differ in materials: the remesher can only merge, while the
 * decimator and the material-only branch take the full SMaterialOptimization choice, which is why
 * MaterialOptimizationRows.h must come first.
 */
#pragma once

#include "settings/tables/MaterialOptimizationRows.h"
#include "settings/tables/RowFormat.h"

// Optimize and mesh optimisation settings ("optimize"): remeshing or decimation together with
// the materials, or the materials alone, with their targets, and animation simplification.
// Row format: RowFormat.h.

#define QVN_TABLE_OPTIMIZE(RECORD, CHOICE, FACTS)                                             \
    RECORD(SMaterialMerger)                                                                   \
    RECORD(SPercentage_1)                                                                     \
    RECORD(SValue_1)                                                                          \
    CHOICE(SFaces)                                                                            \
    RECORD(STarget)                                                                           \
    RECORD(SRemesher)                                                                         \
    RECORD(SPercentage_2)                                                                     \
    RECORD(SValue_2)                                                                          \
    CHOICE(SFaces_1)                                                                          \
    RECORD(SPercentage_3)                                                                     \
    RECORD(SValue_3)                                                                          \
    CHOICE(SDeviation)                                                                        \
    RECORD(STarget_1)                                                                         \
    RECORD(SDecimator)                                                                        \
    RECORD(SRemesher_1)                                                                       \
    RECORD(SDecimator_1)                                                                      \
    CHOICE(SMeshAndMaterialOptimization)                                                      \
    RECORD(SMeshAndMaterialOptimization_1)                                                    \
    RECORD(SOnlyMaterial)                                                                     \
    CHOICE(S3dModelOptimizationMethod)                                                        \
    RECORD(SAnimationOptimization)                                                            \
    RECORD(SOptimize)

// The remesher's material merger (the smaller of the two mergers).
#define QVN_ROWS_SMaterialMerger(X)                                                           \
    QVN_MATERIAL_REGENERATOR_ROW(X)                                                           \
    QVN_MATERIAL_MERGING_METHOD_ROW(X)                                                        \
    QVN_MATERIAL_NAMING_SCRIPT_ROW(X)

// The target alternatives are wrapper and leaf record in one.
#define QVN_ROWS_SPercentage_1(X) QVN_PERCENTAGE_ROW(X, 100.0, "remesherFacesPercentage")
// The default 1 is also the smallest value the schema accepts. Since the key is mandatory, a
// document cannot lean on that default; it is where a record built in code starts.
#define QVN_ROWS_SValue_1(X)                                                                  \
    X(REQUIRED, value, "value", SettingInt, (1), schema("remesherFacesValue").min(1))

// The key inside "faces" picks the alternative: {"percentage": 50} gives index 0, {"value": 5000}
// gives index 1.
#define QVN_ALTERNATIVES_SFaces(ALT)                                                          \
    ALT(SPercentage_1, "remesherFacesTarget_percentage")                                      \
    ALT(SValue_1, "remesherFacesTarget_value")

// Without a faces target the optimisation remeshes to 100 percent of the faces.
#define QVN_ROWS_STarget(X)                                                                   \
    X(OPTIONAL, faces, "faces", SFaces, (), schema("remesherFacesTarget"))

// Both "materialMerger" and "target" must be written, but the faces inside the target are
// optional, so "target": {} is enough. The merger cannot be left empty in the same way, as it has
// a mandatory materialRegenerator of its own. The remaining rows fall back to voxelization,
// resolution 0 and offset 0.0; the last two sit at the lower end of their ranges, 0 to 11 and 0 to
// 1.
#define QVN_ROWS_SRemesher(X)                                                                 \
    X(REQUIRED, materialMerger, "materialMerger", SMaterialMerger, (),                        \
      schema("remesherMaterialMerger"))                                                       \
    X(REQUIRED, target, "target", STarget, (), schema("remesherTarget"))                      \
    X(PLAIN, method, "method", SettingEnum<ERemeshingMethod>, (ERemeshingMethod::kVoxelization), \
      schema("remeshingMethod"))                                                              \
    X(PLAIN, resolution, "resolution", SettingInt, (0),                                       \
      schema("remeshing:resolution").advanced().range(0, 11))                                 \
    X(PLAIN, meshOffset, "meshOffset", SettingDouble, (0.0),                                  \
      schema("remeshing:offset").hidden().range(0, 1))

// Same default and range as SPercentage_1. It is a record of its own so that it can carry the
// decimator's setting id.
#define QVN_ROWS_SPercentage_2(X) QVN_PERCENTAGE_ROW(X, 100.0, "decimatorFacesPercentage")
// Repeats the limits of SValue_1 rather than sharing them, so a change to the minimum here does
// not reach the remesher.
#define QVN_ROWS_SValue_2(X)                                                                  \
    X(REQUIRED, value, "value", SettingInt, (1), schema("decimatorFacesValue").min(1))

// A different type from SFaces although the keys are the same. Code that handles the face targets
// of both methods has to deal with two choices.
#define QVN_ALTERNATIVES_SFaces_1(ALT)                                                        \
    ALT(SPercentage_2, "decimatorFacesTarget_percentage")                                     \
    ALT(SValue_2, "decimatorFacesTarget_value")

// Starts at 0.0 where the face percentages start at 100.0, because this number is a deviation and
// not a share of faces. The range 0 to 100 comes from the shared row, so the two defaults lie at
// opposite ends of it.
#define QVN_ROWS_SPercentage_3(X) QVN_PERCENTAGE_ROW(X, 0.0, "decimatorDeviationPercentage")
// A double, unlike the whole-number face values, so fractions such as 0.25 can be given. Zero is
// allowed and there is no upper limit.
#define QVN_ROWS_SValue_3(X)                                                                  \
    X(REQUIRED, value, "value", SettingDouble, (0.0), schema("decimatorDeviationValue").min(0))

// Only percentage and value exclude each other here. STarget_1 holds faces and deviation as two
// separate optional members, so a document may give either, both or neither.
#define QVN_ALTERNATIVES_SDeviation(ALT)                                                      \
    ALT(SPercentage_3, "decimatorDeviationTarget_percentage")                                 \
    ALT(SValue_3, "decimatorDeviationTarget_value")

// With neither target the optimisation decimates to 100 percent of the faces.
#define QVN_ROWS_STarget_1(X)                                                                 \
    X(OPTIONAL, faces, "faces", SFaces_1, (), schema("decimatorFacesTarget"))                 \
    X(OPTIONAL, deviation, "deviation", SDeviation, (), schema("decimatorDeviationTarget"))

// "target" is declared first, but the mandatory "materialOptimization" is read first.
#define QVN_ROWS_SDecimator(X)                                                                \
    X(PLAIN, target, "target", STarget_1, (), schema("decimatorTarget"))                      \
    X(REQUIRED, materialOptimization, "materialOptimization", SMaterialOptimization, (),      \
      nodes::materialOptimizationNode)                                                        \
    X(PLAIN, preserveTopology, "preserveTopology", SettingBool, (false),                      \
      schema("decimation:preserveTopology"))                                                  \
    X(PLAIN, preserveNormals, "preserveNormals", SettingBool, (false),                        \
      schema("decimation:preserveNormals"))                                                   \
    X(PLAIN, preserveMeshBorders, "preserveMeshBorders", SettingBool, (true),                 \
      schema("decimation:preserveCommonMeshBorders").advanced())                              \
    X(PLAIN, preserveMaterialBorders, "preserveMaterialBorders", SettingBool, (false),        \
      schema("decimation:preserveMaterialBorders").advanced())                                \
    X(PLAIN, collapseUnconnectedVertices, "collapseUnconnectedVertices", SettingBool, (true), \
      schema("decimation:collapseUnconnectedVertices").advanced())                            \
    X(PLAIN, boundaryPreservationFactor, "boundaryPreservationFactor", SettingDouble, (0.5),  \
      schema("decimation:boundaryPreservationFactor").expert().range(0, 1))                   \
    X(PLAIN, collapseDistanceThreshold, "collapseDistanceThreshold", SettingDouble, (0.005),  \
      schema("decimation:collapseDistanceThreshold").expert().range(0, 0.1))                  \
    X(PLAIN, method, "method", SettingEnum<EDecimationMethod>, (EDecimationMethod::kQuadric), \
      schema("decimation:method").expert())                                                   \
    X(PLAIN, maxVertexVirtualEdges, "maxVertexVirtualEdges", SettingInt, (200),               \
      schema("decimation:maxVertexVirtualEdges").hidden().range(0, 10000))                    \
    X(PLAIN, probabilisticQuadricsStddev, "probabilisticQuadricsStddev", SettingDouble, (0.0), \
      schema("decimation:probQuadricStddev").hidden().range(0, 0.1))

// An empty object under this key is not enough, since SRemesher has two mandatory keys of its own,
// "materialMerger" and "target".
#define QVN_ROWS_SRemesher_1(X) X(REQUIRED, remesher, "remesher", SRemesher, (), schema("remesher"))
// Needs less than the remesher: SDecimator's only mandatory key is "materialOptimization", and its
// "target" may be left out altogether.
#define QVN_ROWS_SDecimator_1(X) X(REQUIRED, decimator, "decimator", SDecimator, (), schema("decimator"))

// Index 0 is the remesher and 1 the decimator. The choice also settles which material strategies
// can be reached: keeping or aggregating UVs together with a mesh change is possible only through
// the decimator.
#define QVN_ALTERNATIVES_SMeshAndMaterialOptimization(ALT)                                    \
    ALT(SRemesher_1, "meshAndMaterialOptimization_remesher")                                  \
    ALT(SDecimator_1, "meshAndMaterialOptimization_decimator")

// The wrapped member is itself a choice, so a document has two selecting keys in a row:
// {"meshAndMaterialOptimization": {"decimator": {...}}}. The plain name is the inner choice, the
// one with _1 its wrapper.
#define QVN_ROWS_SMeshAndMaterialOptimization_1(X)                                            \
    X(REQUIRED, meshAndMaterialOptimization, "meshAndMaterialOptimization",                   \
      SMeshAndMaterialOptimization, (), schema("meshAndMaterialOptimization"))
// Refers to the same node constant as the decimator's "materialOptimization", so a change to those
// facts shows in both places. The smallest complete form is {"onlyMaterial": {"keepMaterialsUVs":
// {}}}.
#define QVN_ROWS_SOnlyMaterial(X)                                                             \
    X(REQUIRED, onlyMaterial, "onlyMaterial", SMaterialOptimization, (),                      \
      nodes::materialOptimizationNode)

// Index 0 works on mesh and materials, index 1 on materials alone. Both lead to wrappers, so each
// alternative is known by its own key.
#define QVN_ALTERNATIVES_S3dModelOptimizationMethod(ALT)                                      \
    ALT(SMeshAndMaterialOptimization_1, "modelOptimizationMethod_meshAndMaterialOptimization") \
    ALT(SOnlyMaterial, "modelOptimizationMethod_onlyMaterial")

// An empty object here means conservative simplification. That is not the same as leaving the
// branch out, since SOptimize then holds no animation record at all.
#define QVN_ROWS_SAnimationOptimization(X)                                                    \
    X(PLAIN, simplification, "simplification", SettingEnum<EAnimationSimplificationMode>,     \
      (EAnimationSimplificationMode::kConservative), schema("compact:animationSimplification"))

// Neither branch is mandatory, so "optimize": {} gives a record that is present but holds nothing.
// As SProcessor's "optimize" is optional too, readers must tell three cases apart: no record, an
// empty one, and one with a branch set. The member starts with an underscore because a C++ name
// cannot begin with a digit; the key keeps its plain spelling.
#define QVN_ROWS_SOptimize(X)                                                                 \
    X(OPTIONAL, _3dModelOptimizationMethod, "3dModelOptimizationMethod",                      \
      S3dModelOptimizationMethod, (), schema("modelOptimizationMethod"))                      \
    X(OPTIONAL, animationOptimization, "animationOptimization", SAnimationOptimization, (),   \
      schema("animationOptimization"))
