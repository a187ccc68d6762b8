/*
 * Turns a chart's triangle list into a halfedge structure and, on top of it, separates triangle
 * fans that touch only at a vertex. The builder checks the input, pairs the corners across shared
 * edges, creates the halfedges, links them inside the triangles, tests every vertex for a single
 * fan and finally links the boundary into loops. The steps build on each other: the fan test
 * relies on boundary halfedges that have no links yet, and the loop linking relies on the result
 * of that test. The splitting walks the finished structure fan by fan and edits only the index and
 * value buffers.
 */
#include "uv/ChartMesh.h"

#include "asset/Adjacency.h"

#include <algorithm>

namespace qvn {

namespace {

constexpr std::int32_t kNone = -1;

// Works because makeHalfedges appends halfedges in pairs, so partners differ only in the lowest
// bit: 6 and 7 are twins.
std::int32_t twin(std::int32_t h) { return h ^ 1; }

class ChartMeshBuilder {
public:
    ChartMeshBuilder(const UIntVector& indices, std::uint64_t vertexCount, ChartMesh& mesh)
        : indices_(indices), vertexCount_(vertexCount), mesh_(mesh), he_(mesh.halfedges)
    {
    }

    Result build()
    {
        if (indices_.size() % 3 != 0 ||
            std::any_of(indices_.begin(), indices_.end(), [&](std::uint32_t v) { return v >= vertexCount_; }))
            return Result(Result::kInvalidInput);
        computeCornerAdjacency(indices_, vertexCount_, adjacency_);
        // On an edge of two triangles the corners name each other. A link that does not lead
        // straight back belongs to an edge with more triangles, which a pair of twins cannot
        // represent.
        for (std::uint32_t c = 0; c < adjacency_.size(); ++c)
            if (adjacency_[c] != kNoIndex && adjacency_[adjacency_[c]] != c)
                return Result(Result::kInvalidInput);
        if (!makeHalfedges())
            return Result(Result::kInvalidInput);
        pickVertexHalfedges();
        linkTriangles();
        // Must come before the manifold test, which uses these entries as halfedge numbers. An
        // entry is still unset when no triangle uses the vertex.
        if (std::find(mesh_.vertexHalfedge.begin(), mesh_.vertexHalfedge.end(), kNone) != mesh_.vertexHalfedge.end())
            return Result(Result::kInvalidInput);
        testManifoldVertices();
        linkBoundaryLoops();
        return Result();
    }

private:
    std::int32_t head(std::int32_t h) const { return he_[h].vertex; }
    std::int32_t origin(std::int32_t h) const { return he_[twin(h)].vertex; }
    std::int32_t vertexAt(std::uint32_t corner) const { return static_cast<std::int32_t>(indices_[corner]); }

    // Corner i stands for the edge from its vertex to that of the next corner. A single triangle
    // 0, 1, 2 gives the interior halfedges 0 (0 to 1), 2 (1 to 2) and 4 (2 to 0), with the
    // boundary twins 1, 3 and 5 running the other way.
    bool makeHalfedges()
    {
        he_.clear();
        he_.reserve(indices_.size());
        cornerHalfedge_.assign(indices_.size(), kNone);
        for (std::uint32_t i = 0; i < indices_.size(); ++i) {
            if (cornerHalfedge_[i] != kNone)
                continue;
            const std::uint32_t j = nextCorner(i);
            cornerHalfedge_[i] = static_cast<std::int32_t>(he_.size());
            he_.push_back({vertexAt(j), static_cast<std::int32_t>(j), kNone, kNone});
            const std::uint32_t a = adjacency_[i];
            if (a == kNoIndex) {
                he_.push_back({vertexAt(i), kNone, kNone, kNone});
                continue;
            }
            const std::uint32_t k = nextCorner(a);
            // With consistent orientation the neighbour runs the edge backwards, so its halfedge
            // must end where this one starts.
            if (vertexAt(k) != vertexAt(i))
                return false;
            cornerHalfedge_[a] = static_cast<std::int32_t>(he_.size());
            he_.push_back({vertexAt(i), static_cast<std::int32_t>(k), kNone, kNone});
        }
        return true;
    }

    void pickVertexHalfedges()
    {
        mesh_.vertexHalfedge.assign(vertexCount_, kNone);
        leaving_.assign(vertexCount_, 0);
        for (std::int32_t h = 0; h < static_cast<std::int32_t>(he_.size()); ++h) {
            const std::int32_t o = origin(h);
            // A boundary halfedge replaces an interior one, whatever the order. A boundary vertex
            // with a single fan has just one leaving it, which the loop linking takes as the way
            // onward.
            if (isBoundary(he_[h]) || mesh_.vertexHalfedge[o] == kNone)
                mesh_.vertexHalfedge[o] = h;
            ++leaving_[o];
        }
    }

    void linkTriangles()
    {
        for (std::uint32_t i = 0; i < indices_.size(); ++i) {
            Halfedge& h = he_[cornerHalfedge_[i]];
            h.next = cornerHalfedge_[nextCorner(i)];
            h.prev = cornerHalfedge_[prevCorner(i)];
        }
    }

    // A vertex is manifold when rotating about it from its halfedge reaches every halfedge
    // leaving it: an interior vertex of valence k counts k + 1, a boundary fan of k edges k.
    void testManifoldVertices()
    {
        mesh_.vertexIsManifold.assign(vertexCount_, true);
        mesh_.isManifold = true;
        for (std::uint64_t v = 0; v < vertexCount_; ++v) {
            // The twin arrives at v, and its next leaves v again, one triangle further on. In an
            // open fan the rotation ends at a boundary halfedge whose next is still kNone, so this
            // test has to run before the boundary loops are linked.
            const std::int32_t start = he_[twin(mesh_.vertexHalfedge[v])].next;
            std::uint64_t count = 1;
            for (std::int32_t g = start; g != kNone && count <= he_.size();) {
                g = he_[twin(g)].next;
                ++count;
                if (g == start)
                    break;
            }
            // Two triangles that touch only at v have four halfedges leaving it, but the rotation
            // stays in one fan and counts 2, so v is not manifold.
            if (count < leaving_[v]) {
                mesh_.vertexIsManifold[v] = false;
                mesh_.isManifold = false;
            }
        }
    }

    bool boundaryLeaving(std::int32_t h, std::int32_t v) const { return isBoundary(he_[h]) && origin(h) == v; }

    // The boundary halfedge that leaves the head of boundary halfedge g within g's fan.
    std::int32_t nextOnBoundary(std::int32_t g) const
    {
        const std::int32_t w = head(g);
        if (mesh_.vertexIsManifold[w])
            return mesh_.vertexHalfedge[w];
        // Rotates through g's own fan by the triangles' prev links until it meets the fan's other
        // open side. The entry in vertexHalfedge would not do here, since it may belong to another
        // fan.
        std::int32_t u = he_[twin(g)].prev;
        while (!isBoundary(he_[twin(u)]))
            u = he_[twin(u)].prev;
        return twin(u);
    }

    void linkBoundaryLoops()
    {
        mesh_.boundaryLoops.clear();
        const auto count = static_cast<std::int32_t>(he_.size());
        std::vector<bool> visited(he_.size(), false);
        if (!mesh_.isManifold) {
            std::vector<std::vector<std::int32_t>> leaving(vertexCount_);
            for (std::int32_t h = 0; h < count; ++h)
                if (isBoundary(he_[h]) && !mesh_.vertexIsManifold[origin(h)])
                    leaving[origin(h)].push_back(h);
            for (std::uint64_t v = 0; v < vertexCount_; ++v) {
                if (mesh_.vertexIsManifold[v])
                    continue;
                for (std::int32_t g : leaving[v]) {
                    // The visited marks also keep a later vertex from tracing a loop again and
                    // undoing the splits made at an earlier one.
                    while (!visited[g]) {
                        visited[g] = true;
                        const std::int32_t t = nextOnBoundary(g);
                        he_[g].next = t;
                        he_[t].prev = g;
                        g = t;
                    }
                }
                // Splits a loop that passes v more than once into simple loops.
                for (const std::int32_t h : leaving[v]) {
                    std::int32_t t = h;
                    for (std::size_t steps = 0; head(t) != static_cast<std::int32_t>(v) && steps < he_.size(); ++steps)
                        t = he_[t].next;
                    // Closes h to t into a loop of its own and joins what came before h to what
                    // came after t. If the loop passes v just once, n is h and p is t, and the
                    // links stay as they were.
                    const std::int32_t n = he_[t].next;
                    const std::int32_t p = he_[h].prev;
                    he_[n].prev = p;
                    he_[p].next = n;
                    he_[h].prev = t;
                    he_[t].next = h;
                }
            }
            // The marks so far meant "linked"; the next pass needs them afresh to record each of
            // the split loops once.
            std::fill(visited.begin(), visited.end(), false);
            for (std::uint64_t v = 0; v < vertexCount_; ++v)
                for (const std::int32_t h : leaving[v]) {
                    if (visited[h])
                        continue;
                    for (std::int32_t g = h; !visited[g]; g = he_[g].next)
                        visited[g] = true;
                    mesh_.boundaryLoops.push_back(h);
                }
        }
        // The boundary halfedges left touch manifold vertices only, so the stored halfedge of each
        // head is the next one. In the single triangle 0, 1, 2 the loop runs 1, 5, 3 and back to
        // 1.
        for (std::int32_t b = 0; b < count; ++b) {
            if (!isBoundary(he_[b]) || visited[b])
                continue;
            for (std::int32_t g = b; !visited[g];) {
                visited[g] = true;
                const std::int32_t d = mesh_.vertexHalfedge[head(g)];
                he_[g].next = d;
                he_[d].prev = g;
                g = d;
            }
            mesh_.boundaryLoops.push_back(b);
        }
    }

    const UIntVector& indices_;
    std::uint64_t vertexCount_;
    ChartMesh& mesh_;
    std::vector<Halfedge>& he_;
    UIntVector adjacency_;
    std::vector<std::int32_t> cornerHalfedge_;
    // The number of halfedges leaving each vertex, over all its fans.
    std::vector<std::uint64_t> leaving_;
};

} // namespace

Result buildChartMesh(const UIntVector& indices, std::uint64_t vertexCount, ChartMesh& mesh)
{
    return ChartMeshBuilder(indices, vertexCount, mesh).build();
}

Result splitNonManifoldVertices(UIntVector& indices, DoubleVector& values, std::uint32_t components,
                                std::uint64_t& copies)
{
    copies = 0;
    ChartMesh mesh;
    // With zero components there are no vertices, so the build rejects any index and the division
    // is avoided.
    const std::uint64_t vertexCount = components == 0 ? 0 : values.size() / components;
    const Result built = buildChartMesh(indices, vertexCount, mesh);
    if (!built.ok())
        return built;
    const std::vector<Halfedge>& he = mesh.halfedges;
    // Halfedges arriving at each vertex that no fan has claimed yet.
    std::vector<std::uint64_t> arriving(vertexCount, 0);
    for (const Halfedge& h : he)
        ++arriving[h.vertex];
    std::vector<bool> visited(he.size(), false);
    std::vector<std::int32_t> fan;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(he.size()); ++i) {
        if (visited[i])
            continue;
        const std::int32_t v = he[i].vertex;
        fan.clear();
        const auto collect = [&](std::int32_t h) {
            visited[h] = true;
            --arriving[v];
            fan.push_back(h);
        };
        collect(i);
        // Forward around v through the triangles, then backward when the fan is open.
        bool closed = false;
        if (!isBoundary(he[i])) {
            for (std::int32_t f = i;;) {
                // The next halfedge leaves v, so its twin arrives at v from the neighbouring
                // triangle. Coming back to a visited one means that the fan goes all the way
                // round.
                f = twin(he[f].next);
                if (visited[f]) {
                    closed = true;
                    break;
                }
                collect(f);
                if (isBoundary(he[f]))
                    break;
            }
        }
        if (!closed)
            for (std::int32_t g = i; !isBoundary(he[twin(g)]);) {
                g = he[twin(g)].prev;
                if (visited[g])
                    break;
                collect(g);
            }
        // Nothing is left to claim, so this is the vertex's last or only fan and it keeps the
        // original. With two fans of two edges the count goes from 4 to 2, which makes a copy, and
        // then to 0.
        if (arriving[v] == 0)
            continue;
        const std::size_t first = static_cast<std::size_t>(v) * components;
        for (std::uint32_t k = 0; k < components; ++k)
            values.pushBack(values[first + k]);
        // The copy is the last vertex of the grown buffer: 10 vertices of 3 components grow to 33
        // values, and 33 / 3 - 1 = 10. This presumes that values held whole vertices.
        const auto copy = static_cast<std::uint32_t>(values.size() / components - 1);
        for (const std::int32_t h : fan)
            if (!isBoundary(he[h]))
                indices[static_cast<std::size_t>(he[h].corner)] = copy;
        ++copies;
    }
    return Result();
}

} // namespace qvn
