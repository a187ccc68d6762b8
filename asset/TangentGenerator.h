#pragma once

// Tangent-space generator. It reads a mesh through callbacks, one face at a time, and
// writes one tangent frame per face corner through setTSpace, in these stages:
//  - corners with exactly equal position, normal and texture coordinate share a vertex;
//  - every triangle gets first-order tangent and bitangent directions from its position
//    and UV derivatives, with their magnitudes and an orientation flag (the sign of the
//    signed UV area); a triangle with two corners on one vertex or on one position is
//    degenerate and takes no part in the averaging;
//  - around each vertex, triangles of the same orientation that meet across edges form a
//    group, and each group splits into sub-groups whose directions lie within the
//    angular threshold of the sub-group's first triangle;
//  - each sub-group's directions are averaged with corner-angle weights, projected onto
//    the vertex normal and normalised;
//  - each corner of a degenerate triangle takes the frame of the last good corner, in
//    ascending corner order, that shares its vertex, else the initial frame
//    (1, 0, 0 | 0, 1, 0, magnitudes 1).
// Only faces of three vertices are processed; other faces receive no frames. Single-threaded.

namespace qvn {

struct TangentGeneratorContext;

struct TangentGeneratorCallbacks {
    int (*getNumFaces)(const TangentGeneratorContext* context) = nullptr;
    int (*getNumVerticesOfFace)(const TangentGeneratorContext* context, int face) = nullptr;
    void (*getPosition)(const TangentGeneratorContext* context, float position[3], int face, int vert) = nullptr;
    void (*getNormal)(const TangentGeneratorContext* context, float normal[3], int face, int vert) = nullptr;
    void (*getTexCoord)(const TangentGeneratorContext* context, float texCoord[2], int face, int vert) = nullptr;
    void (*setTSpace)(const TangentGeneratorContext* context, const float tangent[3], const float bitangent[3],
                      float magS, float magT, bool orientationPreserving, int face, int vert) = nullptr;
};

struct TangentGeneratorContext {
    const TangentGeneratorCallbacks* callbacks = nullptr;
    void* userData = nullptr;
};

// Runs the generator; angularThresholdDegrees bounds the angle between the directions of
// triangles that share one frame at a vertex. Returns false, writing nothing, when a
// callback is missing.
bool generateTangentSpace(const TangentGeneratorContext& context, float angularThresholdDegrees);

} // namespace qvn
