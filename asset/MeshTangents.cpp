/*
 * Builds a tangent frame for each triangle corner and packs finished frames with their handedness.
 * The generator knows nothing of the mesh: it reads corners and writes frames through a table of
 * callbacks, which reach the mesh through the user data in the context. Afterwards the bitangents
 * are corrected against normal and tangent, and the frames are merged per UV point. The output
 * buffers must have their full size before the generator runs, since the callbacks write by index.
 */
#include "asset/Mesh.h"
#include "asset/MeshValidation.h"
#include "asset/TangentSpace.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "core/SettingsAccess.h"

#include <cmath>
#include <ostream>

namespace qvnx {

namespace {

// The cast is unchecked, so a context used with these callbacks must carry a TangentUserData.
const TangentUserData& userData(const qvn::TangentGeneratorContext* context)
{
    return *static_cast<const TangentUserData*>(context->userData);
}

// The generator works in single precision, so the mesh's doubles are narrowed here.
void readFloats(const qvn::DoubleVector& values, std::size_t start, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(values[start + std::size_t(i)]);
}

// Corner number in the index buffers: face 2, vertex 1 gives 7.
std::size_t cornerOf(int face, int vert) { return 3 * std::size_t(face) + std::size_t(vert); }

int numFaces(const qvn::TangentGeneratorContext* context)
{
    return static_cast<int>(userData(context).mesh->positionIndices.size() / 3);
}

int numVerticesOfFace(const qvn::TangentGeneratorContext*, int) { return 3; }

void position(const qvn::TangentGeneratorContext* context, float out[3], int face, int vert)
{
    const Mesh& mesh = *userData(context).mesh;
    readFloats(*mesh.positions, 3 * std::size_t(mesh.positionIndices[cornerOf(face, vert)]), out, 3);
}

void normal(const qvn::TangentGeneratorContext* context, float out[3], int face, int vert)
{
    const Mesh& mesh = *userData(context).mesh;
    readFloats(mesh.normals, 3 * std::size_t(mesh.normalIndices[cornerOf(face, vert)]), out, 3);
}

void texCoord(const qvn::TangentGeneratorContext* context, float out[2], int face, int vert)
{
    const TangentUserData& data = userData(context);
    const Mesh& mesh = *data.mesh;
    const std::size_t set = static_cast<std::size_t>(data.uvSet);
    readFloats(mesh.uvSets[set], 2 * std::size_t(mesh.uvIndexSets[set][cornerOf(face, vert)]), out, 2);
}

// Writes to the corner's own slot, not through tangentIndices, which are filled only later. Face
// 1, vertex 2 is corner 5 and takes values 15 to 17.
void setTSpace(const qvn::TangentGeneratorContext* context, const float tangent[3], const float bitangent[3], float,
               float, bool, int face, int vert)
{
    Mesh& mesh = *userData(context).mesh;
    const std::size_t start = 3 * cornerOf(face, vert);
    for (std::size_t i = 0; i < 3; ++i) {
        mesh.tangents[start + i] = tangent[i];
        mesh.bitangents[start + i] = bitangent[i];
    }
}

// A bitangent further than 0.99 from +-(n x t) becomes +-(n x t), keeping its side.
void correctBitangents(Mesh& mesh)
{
    const std::size_t cornerCount = mesh.tangentIndices.size();
    for (std::size_t k = 0; k < cornerCount; ++k) {
        const double* n = mesh.normals.at(3 * std::size_t(mesh.normalIndices[k]));
        const double* t = mesh.tangents.at(3 * k);
        double* b = mesh.bitangents.at(3 * k);
        // With n = (0, 0, 1) and t = (1, 0, 0), c is (0, 1, 0). A bitangent (0.6, -0.8, 0) gives d
        // = -0.8, so c flips to (0, -1, 0) and replaces it.
        double c[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
        const double d = b[0] * c[0] + b[1] * c[1] + b[2] * c[2];
        if (d < 0.0)
            for (double& x : c)
                x = -x;
        if (std::fabs(d) < 0.99)
            for (int i = 0; i < 3; ++i)
                b[i] = c[i];
    }
}

} // namespace

// The table is static because the context keeps only a pointer to it.
const qvn::TangentGeneratorCallbacks& meshTangentCallbacks()
{
    static const qvn::TangentGeneratorCallbacks callbacks{numFaces, numVerticesOfFace, position,
                                                          normal,   texCoord,          setTSpace};
    return callbacks;
}

// Does nothing when the UV set or its indices are missing, or when frames already exist; to
// rebuild frames, clear the old ones first.
void Mesh::generateTangents(std::size_t uvSet)
{
    if (uvSet >= getNumUvSets() || uvSet >= uvIndexSets.size())
        return;
    if (!tangents.empty() && !bitangents.empty())
        return;
    ensureNormals();

    const std::size_t triangleCount = positionIndices.size() / 3;
    // Without normals for every corner there is nothing to build frames on.
    if (normalIndices.size() < 3 * triangleCount)
        return;
    // Nine values per triangle: three corners with three components each.
    tangents.assign(9 * triangleCount, 0.0);
    bitangents.assign(9 * triangleCount, 0.0);

    ISettingsAccess& settings = settingsAccess();
    TangentUserData data{this, uvSet};
    qvn::TangentGeneratorContext context{&meshTangentCallbacks(), &data};
    qvnx::progressHeartbeat();
    qvn::generateTangentSpace(context, static_cast<float>(settings.normalsHardAngleDeg()));
    qvnx::progressHeartbeat();

    // Each corner starts with its own frame, so index k names frame k. correctBitangents relies on
    // this and therefore has to run before the merge.
    tangentIndices.resize(3 * triangleCount);
    for (std::size_t k = 0; k < tangentIndices.size(); ++k)
        tangentIndices[k] = static_cast<std::uint32_t>(k);
    correctBitangents(*this);
    qvn::mergeTangentFramesPerUvPoint(tangents, bitangents, tangentIndices, uvIndexSets[uvSet],
                                      uvSets[uvSet].size() / 2);

    // The checks only log what they find; the frames stay as they are.
    if (!settings.flagParameter(parameters::kFlagDataConsistencyChecks))
        return;
    const struct {
        const qvn::DoubleVector& values;
        const char* name;
    } checks[] = {{tangents, "tangent"}, {bitangents, "bitangent"}};
    for (const auto& check : checks) {
        qvn::Result result = qvn::checkIndexBounds(tangentIndices, 3, check.values.size(), check.name);
        // Lengths are tested only once the indices have passed the bounds check.
        if (result.ok())
            result = qvn::checkUnitVectors(check.values, check.name);
        if (!result.ok())
            errorStream(1) << result.messageText() << std::endl;
    }
}

// Leaves `out` untouched when there are no frames.
void Mesh::getPackedTangents(qvn::DoubleVector& out) const
{
    if (tangents.empty() || bitangents.empty())
        return;
    qvn::DoubleVector pointNormals;
    if (!uvSets.empty()) {
        // Normals are regrouped by the points of UV set 0, three values for every two UV values.
        // When several corners share a point, the last one decides; a point that gets no normal
        // keeps zeros.
        pointNormals.assign(uvSets[0].size() / 2 * 3, 0.0);
        if (!normalIndices.empty() && !uvIndexSets.empty()) {
            const qvn::UIntVector& uvIndices = uvIndexSets[0];
            const std::size_t corners = std::min(normalIndices.size(), uvIndices.size());
            for (std::size_t k = 0; k < corners; ++k) {
                const std::size_t point = uvIndices[k];
                const std::size_t source = 3 * std::size_t(normalIndices[k]);
                if (3 * point + 3 > pointNormals.size() || source + 3 > normals.size())
                    continue;
                for (std::size_t i = 0; i < 3; ++i)
                    pointNormals[3 * point + i] = normals[source + i];
            }
        }
    }
    qvn::packTangentsWithHandedness(pointNormals, tangents, bitangents, out);
}

} // namespace qvnx
