#pragma once

// Conversions between the two camera descriptions that one qvnx::Camera holds: the
// field-of-view form of glTF (yfov, aspect ratio, clip distances) and the physical lens form
// (focal length, film apertures). A parameter counts as set when it is greater than zero.

#include "asset/SceneRecords.h"

namespace qvnx {

// The field-of-view form of a perspective camera: yfov and znear are always greater than
// zero afterwards; zfar and the aspect ratio may stay unset (-1).
//  - yfov set: a copy, with znear 0.1 when it is not set;
//  - focal length and vertical aperture set: yfov from the lens and film height, the aspect
//    ratio from the apertures (when the horizontal one is set), znear the camera's (else
//    0.1), zfar the camera's own value, every other parameter unset and no name;
//  - otherwise makeDefaultGltfCamera().
// Every camera is treated as perspective: the glTF writer converts only perspective ones.
Camera makeGltfCamera(const Camera& camera);

// Perspective, yfov 1.047, znear 1.0, every other parameter -1, empty name.
Camera makeDefaultGltfCamera();

// The physical lens form (lengths in metres):
//  - focal length set: an unchanged copy;
//  - otherwise the default lens (focal length 0.05, apertures 0.020955 by 0.0152908, offsets,
//    focus distance and f-stop 0) with the camera's type, name, near and far distances and
//    the field-of-view members unset; a perspective camera with a field of view gets its
//    apertures from it at the default focal length, an orthographic camera with both
//    magnifications takes them as apertures.
Camera makeUsdCamera(const Camera& camera);

} // namespace qvnx
