/*
 * Describes, as macros that expand into nothing by themselves, how materials are kept, aggregated
 * or merged, and how a merge rebuilds them. The table macro sets the declaration order, and each
 * name in it leads to the QVN_ROWS_ or QVN_ALTERNATIVES_ macro ending in that name. Documents nest
 * the same way: materialMerger, then materialRegenerator, then uvAtlasGenerator or
 * materialReplacer. OptimizeRows.h reuses the merger rows and holds SMaterialOptimization in two
 * of its records, so this table has to be expanded before that one.
 */
#pragma once

#include "settings/tables/BakingRows.h"
#include "settings/tables/EditRows.h"
#include "settings/tables/RowFormat.h"

// Material optimisation and regeneration settings: the material-optimisation choice (merge,
// keep materials and UVs, aggregate UVs) and the material-regeneration choice (bake onto a
// generated atlas, or replace). Row format: RowFormat.h.

#define QVN_TABLE_MATERIAL_OPTIMIZATION(RECORD, CHOICE, FACTS)                                \
    RECORD(SKeepMaterialsUVs)                                                                 \
    RECORD(SMaterialUVAggregator)                                                             \
    RECORD(SUvAtlasGenerator_2)                                                               \
    RECORD(SMaterialReplacer_1)                                                               \
    CHOICE(SMaterialRegenerator)                                                              \
    FACTS(materialRegeneratorNode, schema("materialRegenerator").inDefs("__ref_153__"))       \
    RECORD(SMaterialMerger_1)                                                                 \
    RECORD(SMaterialMerger_2)                                                                 \
    RECORD(SKeepMaterialsUVs_1)                                                               \
    RECORD(SMaterialUVAggregator_1)                                                           \
    CHOICE(SMaterialOptimization)                                                             \
    FACTS(materialOptimizationNode, schema("materialOptimization").inDefs("__ref_170__"))

// The members the two UV-keeping strategies share, in the groups in which they stand.
#define QVN_KEEP_UVS_ROWS(X)                                                                  \
    X(OPTIONAL, dropTextures, "dropTextures", SDropTextures, (), nodes::dropTexturesKeepMatNode) \
    X(OPTIONAL, atlasGenerator2ndUV, "atlasGenerator2ndUV", SAtlasGenerator2ndUV, (),         \
      nodes::atlasGenerator2ndUVNode)
// Kept out of QVN_KEEP_UVS_ROWS because the aggregator puts allowRectangularAtlases between the
// two. Members follow row order, so folding this row into that group would move the member in the
// aggregator's struct.
#define QVN_FORCE_NORMAL_REBAKING_ROW(X)                                                      \
    X(PLAIN, forceNormalRebaking, "forceNormalRebaking", SettingBool, (false),                \
      schema("baking:forceNormalRebaking").expert())

// No row here is mandatory. A freshly built record has both optional members absent and forced
// rebaking off.
#define QVN_ROWS_SKeepMaterialsUVs(X)                                                         \
    QVN_KEEP_UVS_ROWS(X)                                                                      \
    QVN_FORCE_NORMAL_REBAKING_ROW(X)

// Starts with rectangular atlases allowed, unlike the atlas generators.
#define QVN_ROWS_SMaterialUVAggregator(X)                                                     \
    QVN_KEEP_UVS_ROWS(X)                                                                      \
    X(PLAIN, allowRectangularAtlases, "allowRectangularAtlases", SettingBool, (true),         \
      schema("aggregatorAllowRectangularAtlases"))                                            \
    QVN_FORCE_NORMAL_REBAKING_ROW(X)

// The key must be written even if the settings inside it keep their defaults, because the
// wrapper's key is what names this alternative in SMaterialRegenerator.
#define QVN_ROWS_SUvAtlasGenerator_2(X)                                                       \
    X(REQUIRED, uvAtlasGenerator, "uvAtlasGenerator", SAtlasGenerator, (),                    \
      schema("uvAtlasGenerator"))
// The one wrapper of this group whose inner record is optional.
#define QVN_ROWS_SMaterialReplacer_1(X)                                                       \
    X(REQUIRED_OPTIONAL, materialReplacer, "materialReplacer", SMaterialReplacer, (),         \
      schema("materialReplacer"))

// Line order is index order: 0 is the atlas generator, 1 the replacer. Swapping the lines
// renumbers them for code that selects by index.
#define QVN_ALTERNATIVES_SMaterialRegenerator(ALT)                                            \
    ALT(SUvAtlasGenerator_2, "materialRegenerator_uvAtlasGenerator")                          \
    ALT(SMaterialReplacer_1, "materialRegenerator_materialReplacer")

// Members both material mergers have (the remesher's SMaterialMerger and SMaterialMerger_1).
#define QVN_MATERIAL_REGENERATOR_ROW(X)                                                       \
    X(REQUIRED, materialRegenerator, "materialRegenerator", SMaterialRegenerator, (),         \
      nodes::materialRegeneratorNode)
// This row is shared, so a new default in place of kAuto would reach both the remesher's merger
// and SMaterialMerger_1.
#define QVN_MATERIAL_MERGING_METHOD_ROW(X)                                                    \
    X(PLAIN, materialMergingMethod, "materialMergingMethod", SettingEnum<EMaterialMergingMethod>, \
      (EMaterialMergingMethod::kAuto), schema("materialMergingMethod"))
// The schema gives the naming script no default; the built-in one is the empty text.
#define QVN_MATERIAL_NAMING_SCRIPT_ROW(X)                                                     \
    X(PLAIN, materialNamingScript, "materialNamingScript", SettingString, (""),               \
      schema("compact:materialNamingScript").hidden())

// Has three rows more than the remesher's merger: keepTiledUVs, tilingThreshold and
// addUvsToTiledMeshes. The threshold has a lower limit of 1 and no upper one, so 1.0 and 1.5 fit
// and 0.5 does not. Keys and setting ids are separate texts and may differ, even in case alone:
// addUvsToTiledMeshes goes with addUVsToTiledMeshes.
#define QVN_ROWS_SMaterialMerger_1(X)                                                         \
    QVN_MATERIAL_REGENERATOR_ROW(X)                                                           \
    QVN_MATERIAL_MERGING_METHOD_ROW(X)                                                        \
    X(PLAIN, keepTiledUVs, "keepTiledUVs", SettingBool, (false), schema("decimation:preserveTiledUVs")) \
    X(PLAIN, tilingThreshold, "tilingThreshold", SettingDouble, (1.5),                        \
      schema("decimation:tiledUVThreshold").advanced().min(1))                                \
    QVN_MATERIAL_NAMING_SCRIPT_ROW(X)                                                         \
    X(PLAIN, addUvsToTiledMeshes, "addUvsToTiledMeshes", SettingBool, (false),                \
      schema("compact:addUVsToTiledMeshes").hidden())

// Wraps SMaterialMerger_1, not SMaterialMerger. The name without a suffix belongs to the
// remesher's merger, which lacks the tiled-UV rows and is declared only later, in the optimize
// table.
#define QVN_ROWS_SMaterialMerger_2(X)                                                         \
    X(REQUIRED, materialMerger, "materialMerger", SMaterialMerger_1, (), schema("materialMerger"))
// As the inner record has no mandatory key, {"keepMaterialsUVs": {}} already holds everything this
// alternative demands.
#define QVN_ROWS_SKeepMaterialsUVs_1(X)                                                       \
    X(REQUIRED, keepMaterialsUVs, "keepMaterialsUVs", SKeepMaterialsUVs, (),                  \
      schema("keepMaterialsUVs"))
// Here the suffix marks the wrapper and the plain name the settings, so the plain record stands
// earlier in the table.
#define QVN_ROWS_SMaterialUVAggregator_1(X)                                                   \
    X(REQUIRED, materialUVAggregator, "materialUVAggregator", SMaterialUVAggregator, (),      \
      schema("materialUVAggregator"))

// Indices are 0 for merging, 1 for keeping and 2 for aggregating; a new alternative put last
// leaves these unchanged. It would appear in two places at once, since both SDecimator and
// SOnlyMaterial hold this choice.
#define QVN_ALTERNATIVES_SMaterialOptimization(ALT)                                           \
    ALT(SMaterialMerger_2, "materialOptimization_materialMerger")                             \
    ALT(SKeepMaterialsUVs_1, "materialOptimization_keepMaterialsUVs")                         \
    ALT(SMaterialUVAggregator_1, "materialOptimization_materialUVAggregator")
