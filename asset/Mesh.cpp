#include "asset/Mesh.h"

namespace qvnx {

Mesh::Mesh() : positions(std::make_shared<qvn::DoubleVector>()) {}

Mesh::Mesh(const Mesh& other) : Mesh() { *this = other; }

Mesh& Mesh::operator=(const Mesh& other)
{
    if (this == &other)
        return *this;
    primitiveKind = other.primitiveKind;
    materialIndex = other.materialIndex;
    name = other.name;
    flattenGroup = other.flattenGroup;
    // Never the other mesh's buffer, even when it is shared.
    positions = std::make_shared<qvn::DoubleVector>(other.positions ? *other.positions : qvn::DoubleVector());
    positionIndices = other.positionIndices;
    normals = other.normals;
    normalIndices = other.normalIndices;
    colors = other.colors;
    quality = other.quality;
    tangents = other.tangents;
    bitangents = other.bitangents;
    tangentIndices = other.tangentIndices;
    triangleMaterials = other.triangleMaterials;
    faceNormals = other.faceNormals;
    triangleAreas = other.triangleAreas;
    joints = other.joints;
    weights = other.weights;
    morphTargets = other.morphTargets;
    morphWeights = other.morphWeights;
    polygonIds = other.polygonIds;
    uvSets = other.uvSets;
    uvIndexSets = other.uvIndexSets;
    // Working data of running operations stays behind.
    removedIndices.clear();
    removedPositions.clear();
    stagedJoints.clear();
    edgeSamplePoints.clear();
    edgeSampleNormals.clear();
    return *this;
}

Mesh::~Mesh() = default;

qvn::DoubleVector& Mesh::ownPositions()
{
    if (!positions)
        positions = std::make_shared<qvn::DoubleVector>();
    else if (positions.use_count() > 1)
        positions = std::make_shared<qvn::DoubleVector>(*positions);
    return *positions;
}

} // namespace qvnx
