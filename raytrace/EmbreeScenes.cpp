/*
 * Keeps triangle scenes for the Embree ray-casting library in a process-wide table, addressed by
 * handle, the index of their slot. A scene is filled in steps (create, initialise with capacities,
 * begin a mesh, append vertices and triangles, commit) or in one call from plain arrays or placed
 * mesh instances. The steps share one record per scene: its running counts say where the next
 * element goes, and its index base turns a mesh's own indices into scene indices. Once a scene is
 * committed, rays can be cast through it, with a context filter gathering crossings instead of
 * stopping at the nearest.
 */
#include "raytrace/EmbreeScenes.h"

#include "core/Log.h"
#include "core/MathHelpers.h"
#include "settings/RootSettings.h"

#include <embree3/rtcore.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qvn::raytrace {

namespace {

// --- Device and its errors --------------------------------------------------------------

// The library reports errors through a device callback; the last one is kept per thread,
// because the code (rtcGetDeviceError) is per thread as well.
thread_local std::string lastLibraryMessage;

// Registered by ensureDevice. A null or empty text is replaced by the numeric code, so
// takeDeviceError still has something to show.
void keepDeviceError(void*, RTCError code, const char* text)
{
    lastLibraryMessage = (text != nullptr && *text != '\0') ? text : std::to_string(int(code));
}

// Returns string literals, so the pointer stays valid. It serves where no callback text exists,
// above all when creating the device fails, since the callback is registered after that.
const char* errorCodeText(RTCError code)
{
    switch (code) {
    case RTC_ERROR_NONE: return "no error";
    case RTC_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION: return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU: return "unsupported CPU";
    case RTC_ERROR_CANCELLED: return "cancelled";
    default: return "unknown error";
    }
}

// Clears the calling thread's error state before an operation whose errors are read.
void clearDeviceError(RTCDevice device)
{
    // rtcGetDeviceError returns the thread's stored code and resets it, so reading it and dropping
    // the result is what clears the state. Without this, an error left over from earlier work
    // would be blamed on the next operation.
    if (device != nullptr)
        rtcGetDeviceError(device);
    lastLibraryMessage.clear();
}

// True and the library's message when an error occurred since clearDeviceError.
bool takeDeviceError(RTCDevice device, std::string& message)
{
    // Reading resets the code here too, so an error is handed out once.
    const RTCError code = rtcGetDeviceError(device);
    if (code == RTC_ERROR_NONE)
        return false;
    // If the callback stored nothing on this thread, the general wording of the code stands in.
    message = lastLibraryMessage.empty() ? errorCodeText(code) : lastLibraryMessage;
    lastLibraryMessage.clear();
    return true;
}

// Set after a successful creation only, so a failed attempt leaves it null and the next caller
// tries again.
RTCDevice processDevice = nullptr;

// The one device of the process, created on first use and never released. Its BVH builds
// run on the library's own worker threads, which OpenMP's limit does not reach, so the thread
// count in force (the configured limit, or the default, which heeds a CPU quota that the
// library does not) is passed on.
RTCDevice ensureDevice(std::string& message)
{
    if (processDevice != nullptr)
        return processDevice;
    // The setting is read when the device is created. Later changes do not reach an existing
    // device, because of the early return above.
    const int setting = qvnx::settings::systemSettings().maxConcurrentThreads.value;
    const int threads = setting > 0 ? setting : omp_get_max_threads();
    // Embree takes a thread count of 0 as a request for its own default, so the floor of 1 keeps
    // that from slipping in. With setting 4 the text is "threads=4"; with setting 0 and an OpenMP
    // maximum of 8 it is "threads=8".
    const std::string config = "threads=" + std::to_string(std::max(1, threads));
    RTCDevice device = rtcNewDevice(config.c_str());
    if (device == nullptr) {
        // There is no device to ask yet; a null device makes Embree report why the creation
        // failed.
        message = errorCodeText(rtcGetDeviceError(nullptr));
        return nullptr;
    }
    rtcSetDeviceErrorFunction(device, keepDeviceError, nullptr);
    // The facing filters need context filters to run and back faces to reach them.
    if (rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_FILTER_FUNCTION_SUPPORTED) != 1 ||
        rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_BACKFACE_CULLING_ENABLED) != 0)
        errorStream(1) << "Ray-casting library lacks filter support or culls back faces." << std::endl;
    // The capability check above only warns, so a device that lacks the features is kept and used
    // all the same.
    processDevice = device;
    return device;
}

// --- Table ------------------------------------------------------------------------------

// Never destroyed, so that casters and other holders released during exit still find it.
std::vector<std::shared_ptr<EmbreeData>>& sceneTable()
{
    static auto* table = new std::vector<std::shared_ptr<EmbreeData>>();
    return *table;
}

// The pointer is borrowed from the table. Growth of the table moves the shared pointers but not
// the records they own, so it stays good. A handle past the end gives null, which the operations
// below treat as nothing to do.
EmbreeData* recordOf(std::uint32_t handle)
{
    auto& table = sceneTable();
    return handle < table.size() ? table[handle].get() : nullptr;
}

// Embree objects are reference counted, and this gives up the record's own references. Setting the
// pointers to null makes a repeated call do nothing and makes later appends return early. Counts
// and capacities stay as they were until initScene resets them.
void releaseObjects(EmbreeData& record)
{
    if (record.scene != nullptr)
        rtcReleaseScene(record.scene);
    if (record.geometry != nullptr)
        rtcReleaseGeometry(record.geometry);
    record.scene = nullptr;
    record.geometry = nullptr;
    // The buffers belong to the geometry; keeping their addresses would leave them dangling.
    record.vertices = nullptr;
    record.triangles = nullptr;
    record.committed = false;
}

// A triangle geometry with buffers for the given capacities; unused triangle slots hold
// out-of-range indices, so a scene filled below its capacity has no phantom triangles.
bool makeGeometry(RTCDevice device, std::uint32_t vertexCapacity, std::uint32_t triangleCapacity, RTCGeometry& geometry,
                  float*& vertices, std::uint32_t*& triangles, std::string& message)
{
    // Starts from a clean state so that the check below sees errors of these calls alone.
    clearDeviceError(device);
    geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    vertices = nullptr;
    triangles = nullptr;
    if (geometry != nullptr) {
        // A vertex takes 16 bytes, three floats and one of padding, because Embree may read a
        // vertex with a 16-byte load. writeVertex, growEmbreeScene and the instance copy rely on
        // this stride of 4 floats; triangles are packed at 12 bytes.
        vertices = static_cast<float*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 16, vertexCapacity));
        triangles = static_cast<std::uint32_t*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, triangleCapacity));
    }
    // A null buffer counts as a failure only when room was asked for, so a scene with zero
    // capacities can still be created.
    const bool missing = geometry == nullptr || (vertexCapacity > 0 && vertices == nullptr) ||
                         (triangleCapacity > 0 && triangles == nullptr);
    // takeDeviceError stands first in the condition so that it runs even when a buffer is missing;
    // otherwise the message would stay empty and the error would remain pending.
    if (takeDeviceError(device, message) || missing) {
        if (message.empty())
            message = errorCodeText(RTC_ERROR_UNKNOWN);
        if (geometry != nullptr)
            rtcReleaseGeometry(geometry);
        geometry = nullptr;
        vertices = nullptr;
        triangles = nullptr;
        return false;
    }
    if (triangleCapacity > 0)
        std::memset(triangles, 0xFF, std::size_t(triangleCapacity) * 12);
    return true;
}

void reportCreateFailure(const std::string& message)
{
    errorStream(1) << "Ray-casting scene could not be created: " << message << std::endl;
}

// initEmbreeScene with its outcome: the failure text, or empty on success.
std::string initScene(EmbreeData& record, std::uint32_t vertexCapacity, std::uint32_t triangleCapacity)
{
    std::string message;
    // The old objects go before anything new is made, so a failure further down leaves an empty
    // record with zero capacities, not the previous scene.
    releaseObjects(record);
    record.vertexCapacity = 0;
    record.triangleCapacity = 0;
    record.vertexCount = 0;
    record.triangleCount = 0;
    record.indexBase = 0;

    RTCDevice device = ensureDevice(message);
    if (device == nullptr) {
        reportCreateFailure(message);
        return "Ray-casting scene could not be created: " + message;
    }
    record.device = device;

    clearDeviceError(device);
    RTCScene scene = rtcNewScene(device);
    if (scene != nullptr) {
        // Context filters run only in scenes that carry the context-filter flag.
        rtcSetSceneFlags(scene, RTCSceneFlags(RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION));
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    }
    if (takeDeviceError(device, message) || scene == nullptr) {
        if (scene != nullptr)
            rtcReleaseScene(scene);
        if (message.empty())
            message = errorCodeText(RTC_ERROR_UNKNOWN);
        reportCreateFailure(message);
        return "Ray-casting scene could not be created: " + message;
    }

    RTCGeometry geometry = nullptr;
    float* vertices = nullptr;
    std::uint32_t* triangles = nullptr;
    if (!makeGeometry(device, vertexCapacity, triangleCapacity, geometry, vertices, triangles, message)) {
        rtcReleaseScene(scene);
        reportCreateFailure(message);
        return "Ray-casting scene could not be created: " + message;
    }
    // The record takes over both references only here, after the last step that can fail. Up to
    // this point the error paths release the local objects themselves.
    record.scene = scene;
    record.geometry = geometry;
    record.vertices = vertices;
    record.triangles = triangles;
    record.vertexCapacity = vertexCapacity;
    record.triangleCapacity = triangleCapacity;
    return {};
}

// commitEmbreeScene with its outcome, as initScene.
std::string commitScene(EmbreeData& record)
{
    if (record.scene == nullptr || record.geometry == nullptr)
        return "Ray-casting scene could not be built: the scene was not created";
    RTCDevice device = record.device;
    clearDeviceError(device);
    // The geometry has to be committed before the scene that contains it is built. Attaching gives
    // the scene a reference of its own, so the record still owns, and later releases, the one it
    // holds.
    rtcCommitGeometry(record.geometry);
    rtcAttachGeometry(record.scene, record.geometry);
    rtcCommitScene(record.scene);
    std::string message;
    if (takeDeviceError(device, message)) {
        record.committed = false;
        errorStream(1) << "Ray-casting scene could not be built: " << message << std::endl;
        return "Ray-casting scene could not be built: " + message;
    }
    RTCBounds bounds;
    rtcGetSceneBounds(record.scene, &bounds);
    record.boundsMin = {double(bounds.lower_x), double(bounds.lower_y), double(bounds.lower_z)};
    record.boundsMax = {double(bounds.upper_x), double(bounds.upper_y), double(bounds.upper_z)};
    record.committed = true;
    return {};
}

// Whether count more items fit after used of capacity; otherwise one error line.
bool fits(std::uint64_t used, std::uint64_t count, std::uint64_t capacity, const char* what)
{
    // Comparing against capacity - count avoids a sum that could overflow, and the first test
    // keeps that subtraction from going below zero. With capacity 100 and 90 used, 10 more pass
    // (90 <= 90) and 15 do not (90 > 85).
    if (count <= capacity && used <= capacity - count)
        return true;
    errorStream(1) << "Ray-casting scene has no room for " << count << " more " << what << " (" << used << " of "
                   << capacity << " used)." << std::endl;
    return false;
}

// The bounds count single values, not triples, and last is exclusive. An empty range with first
// equal to last passes.
bool rangeInside(std::size_t first, std::size_t last, std::size_t size)
{
    if (first <= last && last <= size)
        return true;
    errorStream(1) << "Ray-casting scene input range " << first << " to " << last << " lies outside its buffer of "
                   << size << " values." << std::endl;
    return false;
}

// Does no capacity check: callers must have passed fits and made sure that the geometry exists.
// The fourth float is the padding of the 16-byte stride.
void writeVertex(EmbreeData& record, float x, float y, float z)
{
    float* v = record.vertices + 4 * record.vertexCount;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = 0.0f;
    ++record.vertexCount;
}

// All or nothing: when the vertices do not all fit, none is written and the count stays. The
// values are narrowed to float, the precision of the scene.
void appendVertices(EmbreeData& record, const double* values, std::size_t count)
{
    if (record.geometry == nullptr || !fits(record.vertexCount, count, record.vertexCapacity, "vertices"))
        return;
    for (std::size_t i = 0; i < count; ++i)
        writeVertex(record, float(values[3 * i]), float(values[3 * i + 1]), float(values[3 * i + 2]));
}

// All or nothing like appendVertices. The offset is added to each index to move it from the mesh's
// numbering to the scene's, so the mesh's vertices must occupy the slots that the offset implies.
void appendTriangles(EmbreeData& record, const std::uint32_t* indices, std::size_t count, std::uint32_t offset)
{
    if (record.geometry == nullptr || !fits(record.triangleCount, count, record.triangleCapacity, "triangles"))
        return;
    std::uint32_t* out = record.triangles + 3 * record.triangleCount;
    for (std::size_t i = 0; i < 3 * count; ++i)
        out[i] = indices[i] + offset; // unsigned arithmetic: indexBase - firstVertex wraps as intended
    record.triangleCount += count;
}

} // namespace

// --- Table access -------------------------------------------------------------------------

std::shared_ptr<EmbreeData> embreeSceneRecord(std::uint32_t handle)
{
    // The caller shares the record itself. That does not protect the scene inside it, since
    // releaseEmbreeScene empties the record for all its holders.
    auto& table = sceneTable();
    return handle < table.size() ? table[handle] : nullptr;
}

// Null covers an unknown handle as well as a scene that was never initialised, not yet committed,
// or released, so callers need a single test before casting.
std::shared_ptr<EmbreeData> committedEmbreeScene(std::uint32_t handle)
{
    std::shared_ptr<EmbreeData> record = embreeSceneRecord(handle);
    return record && record->committed && record->scene != nullptr ? record : nullptr;
}

std::size_t embreeSceneCount() { return sceneTable().size(); }

// --- Operations -----------------------------------------------------------------------------

std::uint32_t createEmbreeScene()
{
    // Slots are appended and not reused, so a handle keeps meaning the same record; the first one
    // is 0. The new record has no Embree objects until it is initialised.
    auto& table = sceneTable();
    table.push_back(std::make_shared<EmbreeData>());
    return static_cast<std::uint32_t>(table.size() - 1);
}

void initEmbreeScene(std::uint32_t handle, std::uint32_t vertexCapacity, std::uint32_t triangleCapacity)
{
    if (EmbreeData* record = recordOf(handle))
        initScene(*record, vertexCapacity, triangleCapacity);
}

// Builds a larger geometry beside the old one and swaps it in once that has succeeded, so a
// failure leaves the record as it was. The counts are not touched, so appending goes on where it
// stopped; the new geometry enters the scene at the next commit.
void growEmbreeScene(std::uint32_t handle, std::uint32_t extraVertices, std::uint32_t extraTriangles)
{
    EmbreeData* record = recordOf(handle);
    if (record == nullptr || record->geometry == nullptr)
        return;
    // Summed in 64 bits because a 32-bit sum could wrap: 4294967295 + 1 would become 0 and pass
    // the limit check.
    const std::uint64_t vertexCapacity = std::uint64_t(record->vertexCapacity) + extraVertices;
    const std::uint64_t triangleCapacity = std::uint64_t(record->triangleCapacity) + extraTriangles;
    std::string message;
    if (vertexCapacity > std::numeric_limits<std::uint32_t>::max() ||
        triangleCapacity > std::numeric_limits<std::uint32_t>::max()) {
        reportCreateFailure("the scene would exceed 2^32 - 1 vertices or triangles");
        return;
    }
    RTCGeometry geometry = nullptr;
    float* vertices = nullptr;
    std::uint32_t* triangles = nullptr;
    if (!makeGeometry(record->device, std::uint32_t(vertexCapacity), std::uint32_t(triangleCapacity), geometry,
                      vertices, triangles, message)) {
        reportCreateFailure(message);
        return;
    }
    // The whole old capacity is copied, not just the used part. For triangles this also carries
    // over the out-of-range marks of unused slots. The zero checks avoid copying from null
    // buffers.
    if (record->vertexCapacity > 0)
        std::memcpy(vertices, record->vertices, std::size_t(record->vertexCapacity) * 16);
    if (record->triangleCapacity > 0)
        std::memcpy(triangles, record->triangles, std::size_t(record->triangleCapacity) * 12);
    rtcReleaseGeometry(record->geometry);
    record->geometry = geometry;
    record->vertices = vertices;
    record->triangles = triangles;
    record->vertexCapacity = std::uint32_t(vertexCapacity);
    record->triangleCapacity = std::uint32_t(triangleCapacity);
}

// Must run before the mesh's vertices are appended, since it takes the current count as their
// base. With 8 vertices already present, index 2 of the new mesh becomes 10.
void beginEmbreeMesh(std::uint32_t handle)
{
    if (EmbreeData* record = recordOf(handle))
        record->indexBase = static_cast<std::uint32_t>(record->vertexCount);
}

void addEmbreeVertices(std::uint32_t handle, const DoubleVector& positions)
{
    if (EmbreeData* record = recordOf(handle))
        appendVertices(*record, positions.data(), positions.size() / 3);
}

void addEmbreeVertexRange(std::uint32_t handle, const DoubleVector& positions, std::size_t first, std::size_t last)
{
    EmbreeData* record = recordOf(handle);
    if (record == nullptr || record->geometry == nullptr || !rangeInside(first, last, positions.size()))
        return;
    // Whole triples are taken and a remainder is dropped: the range 3 to 10 holds 7 values and
    // gives 2 vertices.
    appendVertices(*record, positions.data() + first, (last - first) / 3);
}

void addEmbreeVertexWords(std::uint32_t handle, const UIntVector& words)
{
    EmbreeData* record = recordOf(handle);
    const std::size_t count = words.size() / 3;
    if (record == nullptr || record->geometry == nullptr ||
        !fits(record->vertexCount, count, record->vertexCapacity, "vertices"))
        return;
    for (std::size_t i = 0; i < count; ++i) {
        float xyz[3];
        // The words hold the bit patterns of floats, so they are copied bytewise, not converted:
        // 0x3F800000 becomes 1.0f. A numeric cast would turn it into a huge number instead.
        std::memcpy(xyz, words.data() + 3 * i, sizeof(xyz));
        writeVertex(*record, xyz[0], xyz[1], xyz[2]);
    }
}

void addEmbreeTriangles(std::uint32_t handle, const UIntVector& indices)
{
    if (EmbreeData* record = recordOf(handle))
        appendTriangles(*record, indices.data(), indices.size() / 3, record->indexBase);
}

void addEmbreeTriangleRange(std::uint32_t handle, const UIntVector& indices, std::size_t first, std::size_t last,
                            std::uint32_t firstVertex)
{
    EmbreeData* record = recordOf(handle);
    if (record == nullptr || record->geometry == nullptr || !rangeInside(first, last, indices.size()))
        return;
    // For indices that count from the start of a shared vertex buffer, of which the part from
    // firstVertex on was appended. With indexBase 10 and firstVertex 100 the offset wraps to 2^32
    // - 90, and index 105 wraps back to 15, the sixth vertex of this mesh.
    appendTriangles(*record, indices.data() + first, (last - first) / 3, record->indexBase - firstVertex);
}

void commitEmbreeScene(std::uint32_t handle)
{
    EmbreeData* record = recordOf(handle);
    // The returned text is dropped here because commitScene has already logged a library error;
    // success shows in the record's committed flag.
    if (record != nullptr && record->scene != nullptr)
        commitScene(*record);
}

// Reports what the last successful commit stored. An unknown handle gives the initial values of a
// fresh record, so the output is written in any case.
void getEmbreeSceneBounds(std::uint32_t handle, std::array<double, 6>& bounds)
{
    const EmbreeData* record = recordOf(handle);
    const EmbreeData empty;
    const EmbreeData& source = record != nullptr ? *record : empty;
    for (int i = 0; i < 3; ++i) {
        bounds[std::size_t(i)] = source.boundsMin[std::size_t(i)];
        bounds[std::size_t(i + 3)] = source.boundsMax[std::size_t(i)];
    }
}

void releaseEmbreeScene(std::uint32_t handle)
{
    if (EmbreeData* record = recordOf(handle))
        releaseObjects(*record);
}

void buildEmbreeSceneFromArrays(std::span<const std::uint32_t> indices, std::span<const double> positions,
                                std::uint32_t handle)
{
    EmbreeData* record = recordOf(handle);
    if (record == nullptr)
        return;
    const std::size_t vertexCount = positions.size() / 3;
    const std::size_t triangleCount = indices.size() / 3;
    if (!initScene(*record, static_cast<std::uint32_t>(vertexCount), static_cast<std::uint32_t>(triangleCount)).empty())
        return;
    // initScene has just reset the vertex count, so the base is 0 and the indices go in unchanged.
    record->indexBase = static_cast<std::uint32_t>(record->vertexCount);
    appendVertices(*record, positions.data(), vertexCount);
    appendTriangles(*record, indices.data(), triangleCount, record->indexBase);
    commitScene(*record);
}

// Checks the meshes that some instance refers to; a mesh without instances may lack positions or
// indices. An empty instance list is valid.
Result validateRenderInstances(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances)
{
    for (std::size_t j = 0; j < instances.size(); ++j) {
        const std::int32_t m = instances.at(j)->meshIndex;
        if (m < 0 || std::size_t(m) >= meshes.size())
            return Result(Result::kInvalidInput, "Instance uses invalid mesh index.");
        const qvnx::MeshAttributeView& mesh = *meshes.at(std::size_t(m));
        if (mesh.positions == nullptr || mesh.positions->empty())
            return Result(Result::kInvalidInput, "Mesh is missing 3D positions.");
        if (mesh.positionIndices == nullptr || mesh.positionIndices->empty())
            return Result(Result::kInvalidInput, "Mesh is missing position indices.");
    }
    return {};
}

// Below this many vertices or triangles a mesh is copied into a scene on one thread.
constexpr std::int64_t kParallelSceneElements = 65536;

Result buildEmbreeSceneFromInstances(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances,
                                     std::uint32_t handle, TriangleMap& triangleMap)
{
    Result valid = validateRenderInstances(meshes, instances);
    if (!valid.ok())
        return valid;
    EmbreeData* record = recordOf(handle);
    if (record == nullptr)
        return Result(Result::kInvalidInput, "Ray-casting scene handle is not in the scene table.");

    // The first pass only sums sizes, so the buffers can be made once at their final size. A mesh
    // counts once per instance because its vertices are copied for each placement. The copy loops
    // below rely on these totals and do no room check of their own.
    std::uint64_t vertexTotal = 0;
    std::uint64_t triangleTotal = 0;
    for (std::size_t j = 0; j < instances.size(); ++j) {
        const qvnx::MeshAttributeView& mesh = *meshes.at(std::size_t(instances.at(j)->meshIndex));
        vertexTotal += mesh.positions->size() / 3;
        triangleTotal += mesh.positionIndices->size() / 3;
    }
    if (vertexTotal > std::numeric_limits<std::uint32_t>::max() ||
        triangleTotal > std::numeric_limits<std::uint32_t>::max()) {
        const std::string message =
            "Ray-casting scene could not be created: the scene would exceed 2^32 - 1 vertices or triangles";
        errorStream(1) << message << std::endl;
        return Result::failure(message);
    }

    const std::string created = initScene(*record, std::uint32_t(vertexTotal), std::uint32_t(triangleTotal));
    if (!created.empty())
        return Result::failure(created);
    // Done after the scene exists, so an earlier failure leaves the caller's map untouched.
    triangleMap.assign(std::size_t(triangleTotal), TriangleOrigin{});

    // Every vertex and triangle is written to its own place, so big meshes are copied on
    // the threads with the same scene for any thread count.
    for (std::size_t j = 0; j < instances.size(); ++j) {
        const qvnx::MeshPlacement& instance = *instances.at(j);
        const qvnx::MeshAttributeView& mesh = *meshes.at(std::size_t(instance.meshIndex));
        record->indexBase = static_cast<std::uint32_t>(record->vertexCount);
        const Matrix4& m = instance.world;
        // A transform with negative determinant, such as a scale of (-1, 1, 1), turns the winding
        // of triangles around and with it their geometric normals.
        const bool mirrored = determinantMatrix4(m) < 0.0;

        const DoubleVector& positions = *mesh.positions;
        const auto vertexCount = std::int64_t(positions.size() / 3);
        // Start addresses are fixed before the loop, and the shared count is advanced after it, so
        // the threads never touch the running count.
        float* vertices = record->vertices + 4 * record->vertexCount;
#pragma omp parallel for schedule(static) if (vertexCount >= kParallelSceneElements)
        for (std::int64_t v = 0; v < vertexCount; ++v) {
            const double x = positions[3 * std::size_t(v)];
            const double y = positions[3 * std::size_t(v) + 1];
            const double z = positions[3 * std::size_t(v) + 2];
            float* out = vertices + 4 * v;
            // The matrix is stored by columns, with the translation in elements 12 to 14; the
            // bottom row is not applied. The sum is formed in double and narrowed at the end,
            // which keeps more precision when the translation is large.
            out[0] = float(m[0] * x + m[4] * y + m[8] * z + m[12]);
            out[1] = float(m[1] * x + m[5] * y + m[9] * z + m[13]);
            out[2] = float(m[2] * x + m[6] * y + m[10] * z + m[14]);
            out[3] = 0.0f;
        }
        record->vertexCount += std::uint64_t(vertexCount);

        const UIntVector& indices = *mesh.positionIndices;
        const auto triangleCount = std::int64_t(indices.size() / 3);
        std::uint32_t* out = record->triangles + 3 * record->triangleCount;
        TriangleOrigin* origins = triangleMap.data() + record->triangleCount;
        const std::uint32_t base = record->indexBase;
#pragma omp parallel for schedule(static) if (triangleCount >= kParallelSceneElements)
        for (std::int64_t t = 0; t < triangleCount; ++t) {
            const std::size_t k = 3 * std::size_t(t);
            const std::uint32_t a = indices[k] + base;
            const std::uint32_t b = indices[k + 1] + base;
            const std::uint32_t c = indices[k + 2] + base;
            out[k] = a;
            // Swapping the last two corners undoes the mirrored winding: with base 10, triangle
            // (0, 1, 2) is stored as 10, 12, 11. For a hit in such a triangle, u therefore weights
            // the mesh's third corner and v its second.
            out[k + 1] = mirrored ? c : b;
            out[k + 2] = mirrored ? b : c;
            // The map runs parallel to the scene's triangle buffer, so a hit's primitive number
            // leads back to instance and mesh triangle. With instances of 2 and 3 triangles, entry
            // 3 is {1, 1}.
            origins[t] = {std::uint32_t(j), std::uint32_t(t)};
        }
        record->triangleCount += std::uint64_t(triangleCount);
    }

    const std::string built = commitScene(*record);
    if (!built.empty())
        return Result::failure(built);
    return {};
}

// --- Collecting every crossing of a ray -------------------------------------------------

namespace {

// The intersection context of castCollectingHits: the library's context first, so that the
// filter reaches the collector through the context pointer it is given.
struct CollectingContext {
    // Has to stay the first member: collectHitsFilter casts the address of this context back to
    // the whole struct.
    RTCIntersectContext context;
    HitCollector collector;
};

} // namespace

void collectHitsFilter(const RTCFilterFunctionNArguments* args)
{
    // Rejecting every hit lets traversal go on to the next crossing.
    args->valid[0] = 0;
    const HitCollector& collector = reinterpret_cast<const CollectingContext*>(args->context)->collector;
    HitList& list = *collector.hits;
    // Once the list is full, further crossings are dropped. Embree offers candidates in traversal
    // order, not by distance, so the ones kept need not be the nearest and the list is not sorted.
    if (list.count >= kMaxCollectedHits)
        return;
    const RTCRay ray = rtcGetRayFromRayN(args->ray, args->N, 0);
    const RTCHit hit = rtcGetHitFromHitN(args->hit, args->N, 0);
    // Positive when the ray runs along the geometric normal and so meets the back side. Only the
    // sign is used, so neither vector needs unit length.
    const double facing = double(ray.dir_x) * double(hit.Ng_x) + double(ray.dir_y) * double(hit.Ng_y) +
                          double(ray.dir_z) * double(hit.Ng_z);
    // Mode 3 takes both sides, mode 2 back sides, and any other mode front sides, including a
    // product of exactly 0. Direction (0, 0, -1) against normal (0, 0, 2) gives -2, which mode 2
    // skips.
    const bool record = collector.mode == 3 || (collector.mode == 2 ? facing > 0.0 : facing <= 0.0);
    if (!record)
        return;
    HitRecord& entry = list.hits[list.count];
    // While a filter runs, tfar holds the distance of the candidate hit, in units of the
    // direction's length, and not the ray's limit.
    entry.distance = ray.tfar;
    entry.u = hit.u;
    entry.v = hit.v;
    entry.normalX = hit.Ng_x;
    entry.normalY = hit.Ng_y;
    entry.normalZ = hit.Ng_z;
    entry.primitive = hit.primID;
    ++list.count;
}

void prepareRay(RTCRayHit& rayHit, const std::array<double, 3>& origin, const std::array<double, 3>& direction,
                double maxDistance, std::uint32_t rayId)
{
    rayHit = RTCRayHit{};
    rayHit.ray.org_x = float(origin[0]);
    rayHit.ray.org_y = float(origin[1]);
    rayHit.ray.org_z = float(origin[2]);
    rayHit.ray.dir_x = float(direction[0]);
    rayHit.ray.dir_y = float(direction[1]);
    rayHit.ray.dir_z = float(direction[2]);
    rayHit.ray.tnear = 0.0f;
    // The largest double means no limit. It lies outside the range of float, so it is mapped to
    // infinity explicitly and not by a cast.
    rayHit.ray.tfar =
        maxDistance == std::numeric_limits<double>::max() ? std::numeric_limits<float>::infinity() : float(maxDistance);
    rayHit.ray.time = 0.0f;
    rayHit.ray.mask = 0xFFFFFFFFu;
    rayHit.ray.id = rayId;
    rayHit.ray.flags = 0;
    // Embree expects an invalid geometry number on entry and overwrites it on an accepted hit, so
    // a value still invalid afterwards means a miss.
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rayHit.hit.primID = RTC_INVALID_GEOMETRY_ID;
}

// Appends to the list without resetting its count, so the caller must start it at 0 for a fresh
// result. A scene that is not committed leaves the list as it is.
void castCollectingHits(const EmbreeData& scene, const std::array<double, 3>& origin,
                        const std::array<double, 3>& direction, std::int32_t mode, double maxDistance, HitList& hits)
{
    if (!scene.committed || scene.scene == nullptr)
        return;
    CollectingContext context;
    rtcInitIntersectContext(&context.context);
    context.context.flags = RTC_INTERSECT_CONTEXT_FLAG_NONE;
    // Set after rtcInitIntersectContext, which resets the context and would wipe an earlier
    // filter.
    context.context.filter = collectHitsFilter;
    context.collector.mode = mode;
    context.collector.hits = &hits;

    RTCRayHit rayHit;
    prepareRay(rayHit, origin, direction, maxDistance, kInvalidIndex);
    // The ray's own hit fields stay invalid, because the filter rejects each candidate; the
    // results are in the list alone.
    rtcIntersect1(scene.scene, &context.context, &rayHit);
}

} // namespace qvn::raytrace
