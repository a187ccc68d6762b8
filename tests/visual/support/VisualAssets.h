#pragma once

// The generated assets of the visual check. Each stands for a kind of real asset that users
// compact, and each takes a size so that the tests run small versions of what the benchmark
// runs at full size.

#include "tests/visual/support/VisualScene.h"

namespace qvnvisual {

// A car: a rounded body of three materials (paint, a glass band, a textured logo on both
// sides) and one textured tyre mesh instanced four times, each below an axle node whose
// rotation is animated. Both textures are logoSide a side.
// detail 8 gives about 1,000 body triangles, 24 about 9,000.
VisualScene makeVehicle(int detail, int logoSide);

// A closed, curved, bumpy shell with one full metallic-roughness material: base colour,
// occlusion-roughness-metallic, normal and emissive textures of side textureSide, with a
// dark rough metallic visor band and small emissive lights. About `triangles` triangles.
VisualScene makePbrShell(int triangles, int textureSide);

// A helmet as game and scan assets build one, under the same material as makePbrShell: an
// open dome with a sharp crest and a creased brow, a lining just inside it, a folded visor
// sheet in front, a thin collar round the rim and two thin hoses with open ends. Thin parts
// and open borders let the exterior reach both sides of most of the surface. About
// `triangles` triangles.
VisualScene makeHelmetStandIn(int triangles, int textureSide);

// A low-poly scene: `boxes` small textured boxes (12 triangles each, one material each) on a
// ground of tiles under three textured tile materials. 20 boxes give 880 triangles and 23
// materials.
VisualScene makeBoxScene(int boxes);

// A skinned figure: one textured mesh bound to a chain of three joints, with an animation
// that bends the spine. detail scales the mesh like makeVehicle's.
VisualScene makeSkinnedCharacter(int detail);

// The skinned figure beside unskinned parts under the same root: a wooden stand with a thin
// brass plate (kStandInPlateName, colour kStandInPlateColour, untextured) lying on its top,
// 4 mm above the wood and placed by a node of its own, and two stone blocks.
VisualScene makeSkinnedStandIn(int detail);
inline constexpr const char* kStandInPlateName = "plate";
inline constexpr std::array<double, 4> kStandInPlateColour{0.95, 0.75, 0.2, 1.0};

// A scan: a displaced grid of side x side vertices under one photographic texture of
// textureSide; 708 gives about 1,000,000 triangles.
VisualScene makeScanSurface(int side, int textureSide);

} // namespace qvnvisual
