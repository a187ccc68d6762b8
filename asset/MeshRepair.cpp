/*
 * Repairs normals and skin weights that later steps could not use. Normals that are merely short
 * are rescaled in place, while a single unusable one discards all normals and tangent frames and
 * has them built anew. Skin weights are handled in groups of four per vertex and brought to a sum
 * of one.
 */
#include "asset/Mesh.h"
#include "asset/MeshCleanup.h"
#include "core/Log.h"

#include <cmath>
#include <ostream>

namespace qvnx {

namespace {

// The normals and tangent frames go; the mesh is cleaned and gets new normals.
void recomputeNormals(Mesh& mesh)
{
    // The index buffers go together with their values, so that cleanUp and ensureNormals meet no
    // indices into emptied buffers.
    mesh.normals.clear();
    mesh.normalIndices.clear();
    mesh.tangents.clear();
    mesh.bitangents.clear();
    mesh.tangentIndices.clear();
    mesh.cleanUp();
    mesh.ensureNormals();
}

} // namespace

// Returns true only when the normals were recomputed; rescaling alone still gives false.
bool Mesh::validateNormals(bool quiet)
{
    // Compaction comes first so that a bad normal which no corner uses does not force a rebuild.
    compactAttributes({&normals}, {3}, normalIndices);
    bool bad = false;
    for (std::size_t k = 0; k + 2 < normals.size() && !bad; k += 3) {
        const double x = normals[k], y = normals[k + 1], z = normals[k + 2];
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            if (!quiet)
                warningStream(2) << "Normals contain non-finite values." << std::endl;
            bad = true;
            break;
        }
        const double s = x * x + y * y + z * z;
        if (s == 0.0) {
            if (!quiet)
                warningStream(2) << "Normals contain zero length vectors." << std::endl;
            bad = true;
            break;
        }
        // s is the squared length. For (0, 0, 0.5) it is 0.25, so the vector is divided by 0.5 and
        // becomes (0, 0, 1).
        if (s < 0.999) {
            const double length = std::sqrt(s);
            normals[k] = x / length;
            normals[k + 1] = y / length;
            normals[k + 2] = z / length;
        }
    }
    if (!bad)
        return false;
    if (!quiet)
        infoStream(3) << "Recomputing normals for mesh '" << name << "'." << std::endl;
    recomputeNormals(*this);
    return true;
}

void Mesh::rebuildNormals() { recomputeNormals(*this); }

void Mesh::normalizeSkinWeights()
{
    if (weights.size() != joints.size())
        return;
    std::size_t zeroed = 0;
    // Only the joint number is reset; the tiny weight stays and still counts in the sum below.
    for (std::size_t k = 0; k < joints.size(); ++k)
        if (joints[k] != 0 && std::fabs(weights[k]) < 1e-8) {
            joints[k] = 0;
            ++zeroed;
        }
    std::size_t renormalised = 0;
    if (weights.size() % 4 == 0) {
        for (std::size_t v = 0; v < weights.size(); v += 4) {
            const double s = weights[v] + weights[v + 1] + weights[v + 2] + weights[v + 3];
            if (std::fabs(s - 1.0) <= 1e-9)
                continue;
            if (s == 0.0) {
                // Nothing to scale: the whole vertex goes to its first joint, so the weights
                // stay finite and sum to one.
                weights[v] = 1.0;
                weights[v + 1] = weights[v + 2] = weights[v + 3] = 0.0;
            } else {
                // Weights of 0.5 each sum to 2 and become 0.25 each.
                for (std::size_t c = 0; c < 4; ++c)
                    weights[v + c] /= s;
            }
            ++renormalised;
        }
    }
    if (zeroed > 0)
        warningStream(2) << "Skinning: set " << zeroed << " bones to 0 because their weight was 0." << std::endl;
    if (renormalised > 0)
        warningStream(2) << "Skinning: renormalized " << renormalised
                         << " cases where bone weights were not adding up to 1." << std::endl;
}

} // namespace qvnx
