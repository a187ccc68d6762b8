/*
 * Gives the import settings as four groups gathered by SImport, which stands last in the table
 * because its rows name the other four records. Each row is PLAIN, so no group or value can be
 * absent after reading and an empty "import" is complete. The macros are expanded where they are
 * used, so std::numeric_limits, the default of one CAD row, needs <limits> at that place.
 */
#pragma once

#include "settings/tables/RowFormat.h"

// Import settings ("import"): how an input asset is read. Row format: RowFormat.h.

#define QVN_TABLE_IMPORT(RECORD, CHOICE, FACTS)                                               \
    RECORD(SGeneral)                                                                          \
    RECORD(SUSD)                                                                              \
    RECORD(SCAD)                                                                              \
    RECORD(SDiscard)                                                                          \
    RECORD(SImport)

// The three switches start as false, so each correction has to be asked for. The settingid of
// normalmapYFlip mentions FBX although the key stands among the general ones; key and id are
// separate names and need not match.
#define QVN_ROWS_SGeneral(X)                                                                  \
    X(PLAIN, rotateZUp, "rotateZUp", SettingBool, (false), schema("import:rotateZUp"))        \
    X(PLAIN, fixAnimationData, "fixAnimationData", SettingBool, (false),                      \
      schema("import:fixAnimationData").advanced())                                           \
    X(PLAIN, normalmapYFlip, "normalmapYFlip", SettingBool, (false),                          \
      schema("import:fbxNormalmapYFlip").expert())

// "purpose": the node purpose let through when USD input is filtered by purpose.
#define QVN_ROWS_SUSD(X)                                                                      \
    X(PLAIN, profile, "profile", SettingEnum<EUsdImportProfile>, (EUsdImportProfile::kArkit), \
      schema("usdImportProfile"))                                                             \
    X(PLAIN, purpose, "purpose", SettingString, ("render"), schema("import:usdPurpose").expert())

// The fourth key and its settingid are spelled "Tesselation"; its default sets no limit.
#define QVN_ROWS_SCAD(X)                                                                      \
    X(PLAIN, tessellationResolution, "tessellationResolution",                                \
      SettingEnum<ECadTessellationResolution>, (ECadTessellationResolution::kFine),           \
      schema("cadTessellationResolution"))                                                    \
    X(PLAIN, maxTessellationDeviation, "maxTessellationDeviation", SettingDouble, (0.4),      \
      schema("import:maxCADTessellationDeviation").expert().positive().max(100))              \
    X(PLAIN, maxTessellationDeviationAngle, "maxTessellationDeviationAngle", SettingDouble,   \
      (20.0), schema("import:maxCADTessellationDeviationAngle").expert().positive().max(360)) \
    X(PLAIN, maxTesselationEdgeLength, "maxTesselationEdgeLength", SettingDouble,             \
      (std::numeric_limits<double>::max()),                                                   \
      schema("import:maxCADTesselationEdgeLength").expert().positive())

// True means drop, so the defaults keep everything: {"cameras": true} removes cameras and still
// keeps lights, animations and morph targets. The export entry has its own unusedUVs in SDiscard_1
// under a different settingid, and setting one does not set the other.
#define QVN_ROWS_SDiscard(X)                                                                  \
    X(PLAIN, cameras, "cameras", SettingBool, (false), schema("import:discardCameras"))       \
    X(PLAIN, lights, "lights", SettingBool, (false), schema("import:discardLights"))          \
    X(PLAIN, animations, "animations", SettingBool, (false), schema("import:discardAnimations")) \
    X(PLAIN, morphTargets, "morphTargets", SettingBool, (false),                              \
      schema("import:discardMorphTargets").advanced())                                        \
    X(PLAIN, unusedUVs, "unusedUVs", SettingBool, (false),                                    \
      schema("import:discardUnusedUVs").expert())

// The keys "USD" and "CAD" are upper case while their settingids are lower case; JSON keys are
// case-sensitive, so "usd" is not this key. Both groups are filled whatever kind of asset is read:
// an empty "import" still carries the purpose "render" and a CAD deviation of 0.4.
#define QVN_ROWS_SImport(X)                                                                   \
    X(PLAIN, general, "general", SGeneral, (), schema("import:general"))                      \
    X(PLAIN, USD, "USD", SUSD, (), schema("import:usd"))                                      \
    X(PLAIN, CAD, "CAD", SCAD, (), schema("import:cad"))                                      \
    X(PLAIN, discard, "discard", SDiscard, (), schema("import:discard"))
