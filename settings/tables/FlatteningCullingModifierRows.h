/*
 * Lists the rows of three separate setting trees, which yield declarations only when expanded with
 * the caller's macros. Flattening is a single flat record; culling nests a size choice in the
 * small-feature record and that in SMeshCulling; the modifier is a choice over two wrappers, each
 * around a leaf record. The table runs from leaves to roots within each tree, so a type is named
 * before the rows that hold it are needed. The two choices differ in shape: a size threshold holds
 * its number directly, a modifier one level deeper.
 */
#pragma once

#include "settings/tables/RowFormat.h"

// Scene-graph flattening, mesh culling and modifier settings: three optional branches of the
// processing root. Row format: RowFormat.h.

#define QVN_TABLE_FLATTENING_CULLING_MODIFIER(RECORD, CHOICE, FACTS)                          \
    RECORD(SSceneGraphFlattening)                                                             \
    RECORD(SOcclusionCulling)                                                                 \
    RECORD(SPercentage)                                                                       \
    RECORD(SValue)                                                                            \
    CHOICE(SSizeThreshold)                                                                    \
    RECORD(SSmallFeatureCulling)                                                              \
    RECORD(SMeshCulling)                                                                      \
    RECORD(SFilesize)                                                                         \
    RECORD(SScreensize)                                                                       \
    RECORD(SFilesize_1)                                                                       \
    RECORD(SScreensize_1)                                                                     \
    CHOICE(SModifier)

// The schema gives the naming script no default; the built-in one is the empty text.
#define QVN_ROWS_SSceneGraphFlattening(X)                                                     \
    X(PLAIN, method, "method", SettingEnum<EFlatteningMode>, (EFlatteningMode::kAuto),        \
      schema("flattening:mode"))                                                              \
    X(PLAIN, preservedSceneDepth, "preservedSceneDepth", SettingInt, (0),                     \
      schema("flattening:preservedSceneDepth").advanced().min(0))                             \
    X(PLAIN, splitMode, "splitMode", SettingEnum<ESplitMode>, (ESplitMode::kAuto),            \
      schema("compact:splitMode").hidden())                                                   \
    X(PLAIN, nodeNamingScript, "nodeNamingScript", SettingString, (""),                       \
      schema("compact:nodeNamingScript").hidden())

// No row is REQUIRED, so {"occlusionCulling": {}} is enough to ask for this culling, with the
// defaults below. runAfterDecimator starts as true here but as false in SSmallFeatureCulling: the
// two rows share a key name, not a default or a settingid, so they should not be merged into one
// shared row macro.
#define QVN_ROWS_SOcclusionCulling(X)                                                         \
    X(PLAIN, perMesh, "perMesh", SettingBool, (false), schema("visibility:perMesh"))          \
    X(PLAIN, quality, "quality", SettingEnum<EVisibilityQuality>, (EVisibilityQuality::kDefault), \
      schema("visibility:quality").advanced())                                                \
    X(PLAIN, ignoreTransparency, "ignoreTransparency", SettingBool, (false),                  \
      schema("visibility:ignoreTransparency").advanced())                                     \
    X(PLAIN, runAfterDecimator, "runAfterDecimator", SettingBool, (true),                     \
      schema("occlusion:afterDecimator").expert())                                            \
    X(PLAIN, diffusion, "diffusion", SettingEnum<EVisibilityDiffusion>, (EVisibilityDiffusion::kNone), \
      schema("visibility:diffusion").expert())

// The size-threshold alternatives are wrapper and leaf record in one.
#define QVN_ROWS_SPercentage(X) QVN_PERCENTAGE_ROW(X, 0.0, "smallFeatureSizeCullingPercentage")
// The key must be given even though the row carries 1.0, because its presence is what selects this
// alternative. {"value": 2.5} is a complete threshold, while {"value": 0} is out of range.
#define QVN_ROWS_SValue(X)                                                                    \
    X(REQUIRED, value, "value", SettingDouble, (1.0), schema("smallFeatureCullingSizeValue").positive())

// Both alternatives hold a plain number, so the key alone says how it is meant. Their keys must
// therefore stay different from each other.
#define QVN_ALTERNATIVES_SSizeThreshold(ALT)                                                  \
    ALT(SPercentage, "smallFeatureCullingSize_percentage")                                    \
    ALT(SValue, "smallFeatureCullingSize_value")

// Unlike occlusion culling, an empty record is not enough here: sizeThreshold is REQUIRED, so the
// input must state a size. The shortest form with an absolute size is {"sizeThreshold": {"value":
// 1.0}}, which leaves runAfterDecimator at false.
#define QVN_ROWS_SSmallFeatureCulling(X)                                                      \
    X(REQUIRED, sizeThreshold, "sizeThreshold", SSizeThreshold, (), schema("smallFeatureCullingSize")) \
    X(PLAIN, runAfterDecimator, "runAfterDecimator", SettingBool, (false),                    \
      schema("smallFeatureCulling:afterDecimator").expert())

// A present but empty "meshCulling" culls nothing.
#define QVN_ROWS_SMeshCulling(X)                                                              \
    X(OPTIONAL, occlusionCulling, "occlusionCulling", SOcclusionCulling, (), schema("occlusionCulling")) \
    X(OPTIONAL, smallFeatureCulling, "smallFeatureCulling", SSmallFeatureCulling, (),         \
      schema("smallFeatureCulling"))

// The limit is in megabytes and may be fractional, but not below 0.1; 0 is therefore no way to say
// "no limit".
#define QVN_ROWS_SFilesize(X)                                                                 \
    X(REQUIRED, maxMegabytesOnDisk, "maxMegabytesOnDisk", SettingDouble, (5.0), schema("mbTarget").min(0.1))
// A number, although its default and bounds are whole.
#define QVN_ROWS_SScreensize(X)                                                               \
    X(REQUIRED, pixelTarget, "pixelTarget", SettingDouble, (1024.0), schema("pixelTarget").range(0, 7680))

// Adds the outer key that names the modifier, giving {"filesize": {"maxMegabytesOnDisk": 5.0}}.
// Both levels are REQUIRED, so {"filesize": {}} is incomplete.
#define QVN_ROWS_SFilesize_1(X)                                                               \
    X(REQUIRED, filesize, "filesize", SFilesize, (), schema("modifierSizeOnDisk"))
// Same two-level form for the pixel target: {"screensize": {"pixelTarget": 1024}}.
#define QVN_ROWS_SScreensize_1(X)                                                             \
    X(REQUIRED, screensize, "screensize", SScreensize, (), schema("modifierSizeOnScreen"))

// One modifier is either a file size or a screen size, so a single value cannot carry both
// targets. A new kind needs a leaf record, a wrapper with its own key, and both named in the table
// before CHOICE(SModifier).
#define QVN_ALTERNATIVES_SModifier(ALT)                                                       \
    ALT(SFilesize_1, "outcomeModifier_filesize")                                              \
    ALT(SScreensize_1, "outcomeModifier_screensize")
