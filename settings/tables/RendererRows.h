/*
 * Describes a rendering document: SRenderer holds the look and size of the image directly, and its
 * "output" choice leads through a one-key wrapper to the single-image or the turntable settings.
 * It is a root of its own and needs only RowFormat.h, as none of its records come from the
 * processing tables. The camera item facts stand first in the table because the vector rows refer
 * to them. The vector defaults need their outer parentheses, since braces do not stop the
 * preprocessor from splitting {0.0, 1.0, 0.0} at its commas.
 */
#pragma once

#include "settings/tables/RowFormat.h"

// The rendering configuration (the root of a rendering document): image size, samples,
// background, shading, and one image or a turntable series. Row format: RowFormat.h.

#define QVN_TABLE_RENDERER(RECORD, CHOICE, FACTS)                                             \
    FACTS(cameraVectorItemNode, schema().defaultsTo("0"))                                     \
    RECORD(SSingleImage)                                                                      \
    RECORD(STurntable)                                                                        \
    RECORD(SSingleImage_1)                                                                    \
    RECORD(STurntable_1)                                                                      \
    CHOICE(SOutput)                                                                           \
    RECORD(SRenderer)

// Facts common to the three camera vectors, which differ only in setting id. The length has an
// upper limit of 3 and no lower one, so these facts also admit an empty or shorter list. The item
// node is taken by address and exists only in the binding expansion, so another expansion must not
// emit this argument.
#define QVN_CAMERA_VECTOR_FACTS(settingId)                                                    \
    schema(settingId).withItems(&nodes::cameraVectorItemNode).mostItems(3)

// "cameraPosition" is built bare (empty, neither flag set): no position unless a document
// gives one.
#define QVN_ROWS_SSingleImage(X)                                                              \
    X(PLAIN, cameraPosition, "cameraPosition", SettingArray<double>, (),                      \
      QVN_CAMERA_VECTOR_FACTS("rendering:cameraPosition"))                                    \
    X(PLAIN, cameraViewVector, "cameraViewVector", SettingArray<double>,                      \
      (std::vector<double>{0.0, 0.0, -1.0}), QVN_CAMERA_VECTOR_FACTS("rendering:cameraViewVector")) \
    X(PLAIN, cameraUpVector, "cameraUpVector", SettingArray<double>,                          \
      (std::vector<double>{0.0, 1.0, 0.0}), QVN_CAMERA_VECTOR_FACTS("rendering:cameraUpVector"))

// Each count is limited by itself, from 1 to 64, and no row limits the two together: 64 and 64
// both fit. Zero is out of range, so neither direction can be switched off that way.
#define QVN_ROWS_STurntable(X)                                                                \
    X(PLAIN, numHorizontalImages, "numHorizontalImages", SettingInt, (1),                     \
      schema("renderTurnTableHCount").range(1, 64))                                           \
    X(PLAIN, numVerticalImages, "numVerticalImages", SettingInt, (1),                         \
      schema("renderTurnTableVCount").range(1, 64))

// With no mandatory key inside, {"singleImage": {}} is complete: the view runs along 0, 0, -1 with
// 0, 1, 0 as up.
#define QVN_ROWS_SSingleImage_1(X)                                                            \
    X(REQUIRED, singleImage, "singleImage", SSingleImage, (), schema("renderSingleImage"))
// {"turntable": {}} is complete too and leaves both counts at 1. This branch has no camera
// vectors; those belong to the single image.
#define QVN_ROWS_STurntable_1(X)                                                              \
    X(REQUIRED, turntable, "turntable", STurntable, (), schema("renderTurntable"))

// Index 0 is the single image, index 1 the turntable; code that selects by index depends on this
// order.
#define QVN_ALTERNATIVES_SOutput(ALT)                                                         \
    ALT(SSingleImage_1, "renderingMode_singleImage")                                          \
    ALT(STurntable_1, "renderingMode_turntable")

// No row is mandatory, so an empty document describes a 1024 by 1024 image with 4 samples, a
// transparent background, PBR shading, a drop shadow and no tone mapper. Width and height are
// limited separately: 16384 by 16384 fits and makes 268,435,456 pixels, which is 1 GiB at four
// bytes each. The field of view starts at 0.0, the lower end of its range.
#define QVN_ROWS_SRenderer(X)                                                                 \
    X(PLAIN, showBackFaces, "showBackFaces", SettingBool, (false),                            \
      schema("rendering:showBackFaces"))                                                      \
    X(PLAIN, enableDropShadow, "enableDropShadow", SettingBool, (true),                       \
      schema("rendering:enableDropShadow"))                                                   \
    X(PLAIN, disableEnvMap, "disableEnvMap", SettingBool, (false),                            \
      schema("rendering:disableEnvMap"))                                                      \
    X(PLAIN, cameraVerticalFOVDeg, "cameraVerticalFOVDeg", SettingDouble, (0.0),              \
      schema("rendering:cameraVerticalFOVDeg").range(0, 90))                                  \
    X(PLAIN, IBLIntensity, "IBLIntensity", SettingDouble, (1.0),                              \
      schema("rendering:IBLIntensity").range(0, 100))                                         \
    X(PLAIN, IBLBackgroundBlur, "IBLBackgroundBlur", SettingDouble, (0.4),                    \
      schema("rendering:IBLBackgroundBlur").range(0, 1))                                      \
    X(PLAIN, imageWidth, "imageWidth", SettingInt, (1024), schema("rendering:imageWidth").range(1, 16384)) \
    X(PLAIN, imageHeight, "imageHeight", SettingInt, (1024),                                  \
      schema("rendering:imageHeight").range(1, 16384))                                        \
    X(PLAIN, sampleCount, "sampleCount", SettingInt, (4), schema("rendering:sampleCount").range(1, 16)) \
    X(PLAIN, background, "background", SettingEnum<ERenderBackground>,                        \
      (ERenderBackground::kTransparent), schema("rendering:background"))                      \
    X(PLAIN, shadingMode, "shadingMode", SettingEnum<EShadingMode>, (EShadingMode::kPbr),     \
      schema("rendering:shadingMode"))                                                        \
    X(PLAIN, toneMapper, "toneMapper", SettingEnum<ETonemapper>, (ETonemapper::kNone),        \
      schema("rendering:toneMapper"))                                                         \
    X(PLAIN, output, "output", SOutput, (), schema("renderingMode"))
