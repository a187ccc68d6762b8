/*
 * Compresses a mesh with Draco, one primitive range at a time, and writes the matching glTF buffer
 * views, accessors and primitive objects. The mesh is first flattened into an interleaved stream
 * of 32-bit words plus an index list; each range then becomes a Draco mesh and a bitstream, while
 * morph-target data stay uncompressed in views of their own. Views get their offsets before the
 * data block exists, so the chunks must be copied into the block in the order their views were
 * added. If a range fails, the arrays and counters return to a mark taken before the first one.
 */
#include "formats/gltf/GltfWriteDraco.h"

#include "asset/Mesh.h"
#include "core/Log.h"
#include "formats/gltf/GltfExportMeshData.h"
#include "formats/gltf/GltfWriteJsonValues.h"

#include <draco/compression/config/compression_shared.h>
#include <draco/compression/encode.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/mesh.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>

namespace qvnx::gltf {

namespace {

// Batches still allowed to succeed under a DracoFailureInjection; -1 when none is active.
std::atomic<std::int64_t> injectedSuccesses{-1};

// Counts down once per batch: a start value of 2 gives false, false, then true from the third call
// on, because the counter stays at 0. A negative value means no injection and is left alone.
bool injectedFailure()
{
    std::int64_t remaining = injectedSuccesses.load();
    if (remaining < 0)
        return false;
    if (remaining == 0)
        return true;
    injectedSuccesses.store(remaining - 1);
    return false;
}

// The Draco attribute of a base entry of the vertex attribute list.
struct DracoAttributeShape {
    draco::GeometryAttribute::Type type = draco::GeometryAttribute::GENERIC;
    std::uint8_t components = 0;
    draco::DataType dataType = draco::DT_FLOAT32;
};

// Kinds not named here keep the GENERIC default. A three-word position entry becomes POSITION with
// 3 floats; a two-word joint entry becomes GENERIC with 4 unsigned shorts, the same 8 bytes.
DracoAttributeShape shapeOf(const VertexAttributeInfo& entry)
{
    DracoAttributeShape shape;
    shape.components = static_cast<std::uint8_t>(entry.words);
    if (entry.kind == "positions")
        shape.type = draco::GeometryAttribute::POSITION;
    else if (entry.kind == "texcoords")
        shape.type = draco::GeometryAttribute::TEX_COORD;
    else if (entry.kind == "normals")
        shape.type = draco::GeometryAttribute::NORMAL;
    if (entry.kind == "joints") {
        // Two words hold four unsigned 16-bit joint numbers.
        shape.components = 4;
        shape.dataType = draco::DT_UINT16;
    }
    return shape;
}

// What the arrays and counters held when the call began, so that a failure can take back
// everything the call appended.
struct TargetMark {
    std::size_t bufferViews;
    std::size_t accessors;
    std::uint64_t accessorCounter;
    std::uint64_t runningOffset;
    std::size_t primitives;

    TargetMark(const MeshWriteTarget& target, const picojson::array& primitiveArray)
        : bufferViews(target.bufferViews.size()), accessors(target.accessors.size()),
          accessorCounter(target.accessorCounter), runningOffset(target.runningOffset),
          primitives(primitiveArray.size())
    {
    }

    // Only shrinks the arrays, since the call does nothing but append to them; entries present
    // before the call keep their indices.
    void restore(MeshWriteTarget& target, picojson::array& primitiveArray) const
    {
        target.bufferViews.resize(bufferViews);
        target.accessors.resize(accessors);
        target.accessorCounter = accessorCounter;
        target.runningOffset = runningOffset;
        primitiveArray.resize(primitives);
    }
};

void reportEncoderFailure(const DracoOptions& options, const std::shared_ptr<Mesh>& mesh)
{
    if (options.meshes) {
        const auto found = std::find(options.meshes->begin(), options.meshes->end(), mesh);
        if (found != options.meshes->end()) {
            errorStream(1) << "Draco compression failed for mesh " << (found - options.meshes->begin()) << "."
                           << std::endl;
            return;
        }
    }
    errorStream(1) << "Draco compression failed for a mesh." << std::endl;
}

// One batch, compressed: its bitstream, its morph-target words and the encoder's counts.
struct EncodedBatch {
    BufferChunk bitstream;
    BufferChunk targets;
    // Counted by the encoder and possibly different from the range's own numbers; the accessors
    // must describe what a decoder will produce.
    std::uint64_t points = 0;
    std::uint64_t faces = 0;
    std::map<std::string, int> dracoIds; // glTF attribute name -> Draco attribute id
};

// Builds the batch's Draco mesh from the interleaved stream and encodes it. False when the
// encoder fails.
bool encodeBatch(draco::Encoder& encoder, const DracoOptions& options, const PrimitiveRange& range,
                 const VertexAttributeList& list, const std::vector<std::uint32_t>& stream, std::uint64_t stride,
                 const std::vector<std::uint64_t>& indices, EncodedBatch& out)
{
    const std::uint64_t vertices = range.vertexCount;
    draco::Mesh dracoMesh;
    // Adding attributes does not set the point count; without it the encoder sees no points.
    dracoMesh.set_num_points(static_cast<draco::PointIndex::ValueType>(vertices));

    auto targetWords = std::make_shared<std::vector<float>>();
    std::uint64_t offset = 0;
    for (const VertexAttributeInfo& entry : list) {
        // Word position of this entry in the range's first vertex: with a stride of 8, first
        // vertex 100 and offset 3 it is 803, and vertex v follows at 803 + 8 * v.
        const std::uint64_t first = range.firstVertex * stride + offset;
        if (entry.targetIndex < 0) {
            const DracoAttributeShape shape = shapeOf(entry);
            draco::GeometryAttribute attribute;
            // The stride is in bytes, four per word, and is also the amount SetAttributeValue
            // copies per vertex: 12 bytes for a three-word position, 8 for the joints.
            attribute.Init(shape.type, nullptr, shape.components, shape.dataType, false,
                           static_cast<std::int64_t>(4 * entry.words), 0);
            const int id =
                dracoMesh.AddAttribute(attribute, true, static_cast<draco::AttributeValueIndex::ValueType>(vertices));
            if (id < 0)
                return false;
            out.dracoIds[entry.gltfName] = id;
            if (entry.kind == "joints")
                encoder.SetAttributeQuantization(draco::GeometryAttribute::GENERIC, options.boneWeightsQuantization);
            draco::PointAttribute* values = dracoMesh.attribute(id);
            // Raw 32-bit patterns: floats and the packed joint numbers go across unchanged.
            for (std::uint64_t v = 0; v < vertices; ++v)
                values->SetAttributeValue(draco::AttributeValueIndex(static_cast<std::uint32_t>(v)),
                                          stream.data() + first + v * stride);
        } else {
            // Target entries are taken out of the interleaved stream and laid one after another,
            // each tightly packed. With 10 vertices and two entries of 3 words, the first fills
            // words 0 to 29 and the second 30 to 59.
            const std::size_t at = targetWords->size();
            targetWords->resize(at + entry.words * vertices);
            for (std::uint64_t v = 0; v < vertices; ++v)
                std::memcpy(targetWords->data() + at + v * entry.words, stream.data() + first + v * stride,
                            4 * entry.words);
        }
        offset += entry.words;
    }

    // Three indices make a face and a remainder is dropped, so 7 indices give 2 faces.
    const std::uint64_t faces = range.indexCount / 3;
    dracoMesh.SetNumFaces(faces);
    for (std::uint64_t k = 0; k < faces; ++k) {
        // The indices serve as point numbers of this batch without adjustment, so they have to
        // count from the range's first vertex and stay below vertexCount.
        const std::uint64_t* corner = indices.data() + range.firstIndex + 3 * k;
        draco::Mesh::Face face;
        for (int c = 0; c < 3; ++c)
            face[static_cast<std::size_t>(c)] = draco::PointIndex(static_cast<std::uint32_t>(corner[c]));
        dracoMesh.SetFace(draco::FaceIndex(static_cast<std::uint32_t>(k)), face);
    }

    // Sequential encoding keeps every point in its place, so the uncompressed target data
    // line up with the decoded points.
    if (!targetWords->empty())
        encoder.SetEncodingMethod(draco::MESH_SEQUENTIAL_ENCODING);

    draco::EncoderBuffer encoded;
    // The injection is asked first, so a batch made to fail never reaches the encoder.
    if (injectedFailure() || !encoder.EncodeMeshToBuffer(dracoMesh, &encoded).ok())
        return false;
    if (encoded.size() != 0) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(encoded.data());
        out.bitstream.bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + encoded.size());
    }
    if (!targetWords->empty())
        out.targets.words = std::move(targetWords);
    // These counts exist only because the caller turned on property tracking. They belong to the
    // latest encode, so they have to be read before the encoder takes the next batch.
    out.points = encoder.num_encoded_points();
    out.faces = encoder.num_encoded_faces();
    return true;
}

// The accessors and the compressed primitive object of one encoded batch, whose Draco view is
// dracoView and whose target views follow it.
void writeCompressedPrimitive(const PrimitiveRange& range, const VertexAttributeList& list,
                              const std::vector<std::uint32_t>& stream, std::uint64_t stride, const EncodedBatch& batch,
                              std::uint64_t dracoView, MeshWriteTarget& target, picojson::array& primitives)
{
    // Base entries have a negative index and never raise the count. Target indices 0, 0 and 1 give
    // 2 target objects.
    std::int32_t targetCount = 0;
    for (const VertexAttributeInfo& entry : list)
        targetCount = std::max(targetCount, entry.targetIndex + 1);
    std::vector<picojson::object> targets(static_cast<std::size_t>(targetCount));

    picojson::object attributes;
    std::uint64_t offset = 0;
    // Word offset of each entry within one vertex, target entries included: entries of 3, 3 and 2
    // words start at 0, 3 and 6.
    std::vector<std::uint64_t> entryOffsets;
    for (const VertexAttributeInfo& entry : list) {
        entryOffsets.push_back(offset);
        offset += entry.words;
    }

    // Base attributes: the data live in the bitstream; POSITION carries the bounds taken
    // before encoding.
    for (std::size_t e = 0; e < list.size(); ++e) {
        const VertexAttributeInfo& entry = list[e];
        if (entry.targetIndex >= 0)
            continue;
        std::vector<double> min;
        std::vector<double> max;
        if (entry.gltfName == "POSITION")
            computeFloatBounds(stream, range.firstVertex * stride + entryOffsets[e], stride, range.vertexCount, 3, min,
                               max);
        // The -1 stands for no buffer view. The counter names the accessor just added, so adding
        // an accessor and raising the counter have to stay paired.
        addAccessor(-1, 0, entry.kind == "joints" ? kUnsignedShort : kFloat, batch.points, entry.accessorType, min, max,
                    target.accessors);
        attributes[entry.gltfName] = jsonNumber(target.accessorCounter++);
    }

    // The index accessor sits between the base and the target accessors. 65535 points need indices
    // up to 65534, which fit in unsigned shorts; 65536 points would need 65535, which glTF
    // reserves for primitive restart, so they get unsigned ints.
    const std::uint64_t indexAccessor = target.accessorCounter++;
    addAccessor(-1, 0, batch.points < 65536 ? kUnsignedShort : kUnsignedInt, 3 * batch.faces, "SCALAR", {}, {},
                target.accessors);

    // Target attributes on the uncompressed views after the Draco view, in list order.
    std::uint64_t view = dracoView + 1;
    for (std::size_t e = 0; e < list.size(); ++e) {
        const VertexAttributeInfo& entry = list[e];
        if (entry.targetIndex < 0)
            continue;
        std::vector<double> min;
        std::vector<double> max;
        if (entry.gltfName == "POSITION")
            computeFloatBounds(stream, range.firstVertex * stride + entryOffsets[e], stride, range.vertexCount, 3, min,
                               max);
        // Uses up one view per target entry, so the views behind the Draco view must have been
        // added one per entry in this same order.
        addAccessor(static_cast<std::int64_t>(view++), 0, kFloat, batch.points, entry.accessorType, min, max,
                    target.accessors);
        targets[static_cast<std::size_t>(entry.targetIndex)][entry.gltfName] = jsonNumber(target.accessorCounter++);
    }

    // The extension maps attribute names to ids inside the bitstream, while the primitive's own
    // attributes map the same names to accessors.
    picojson::object dracoAttributes;
    for (const auto& [name, id] : batch.dracoIds)
        dracoAttributes[name] = jsonNumber(static_cast<std::int32_t>(id));
    picojson::object extension;
    extension["bufferView"] = jsonNumber(dracoView);
    extension["attributes"] = picojson::value(std::move(dracoAttributes));
    picojson::object extensions;
    extensions["KHR_draco_mesh_compression"] = picojson::value(std::move(extension));

    picojson::object primitive =
        makePrimitiveObject(indexAccessor, std::move(attributes), std::move(targets), range.material);
    primitive["extensions"] = picojson::value(std::move(extensions));
    primitives.emplace_back(std::move(primitive));
}

} // namespace

// Only one may exist at a time: the counter is shared by the whole process, and the destructor
// switches the injection off altogether.
DracoFailureInjection::DracoFailureInjection(std::uint64_t batchesThatSucceed)
{
    injectedSuccesses.store(static_cast<std::int64_t>(batchesThatSucceed));
}

DracoFailureInjection::~DracoFailureInjection() { injectedSuccesses.store(-1); }

bool encodeDracoBatches(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list, bool colorsHaveAlpha,
                        const DracoOptions& options, MeshWriteTarget target, picojson::array& primitives,
                        DataBlock& block)
{
    draco::Encoder encoder;
    // Speed 0 asks Draco for the strongest compression at the price of the slowest encoding and
    // decoding.
    encoder.SetSpeedOptions(0, 0);
    // Without tracking the encoder would report zero points and faces, and the accessors would get
    // those counts.
    encoder.SetTrackEncodedProperties(true);
    if (options.mode == DracoMode::kDracoLossy) {
        encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, options.positionQuantization);
        encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, options.normalQuantization);
        encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, options.uvQuantization);
    }

    std::vector<std::uint32_t> stream;
    std::vector<std::uint64_t> indices;
    std::vector<PrimitiveRange> ranges;
    // A stride of 0 is the sign of failed preparation. Nothing has been appended at this point, so
    // this exit needs no restore.
    const std::uint64_t stride = prepareMeshData(mesh, list, colorsHaveAlpha, stream, indices, ranges);
    if (stride == 0) {
        errorStream(1) << "An error occurred during data preparation for the glTF export. Cannot proceed." << std::endl;
        return false;
    }
    infoStream(4) << "Packing data into " << ranges.size() << " batch(es)." << std::endl;

    const TargetMark mark(target, primitives);
    std::vector<BufferChunk> chunks;
    for (const PrimitiveRange& range : ranges) {
        if (range.vertexCount == 0)
            continue;
        EncodedBatch batch;
        if (!encodeBatch(encoder, options, range, list, stream, stride, indices, batch)) {
            // Views of earlier batches would point at data that is never written.
            mark.restore(target, primitives);
            reportEncoderFailure(options, mesh);
            return false;
        }
        // A primitive needs its Draco data; without it the batch is left out.
        if (!batch.bitstream.bytes)
            continue;

        // The index the Draco view is about to get, read before the view is added. The view states
        // the exact size while the running offset moves by the padded one: a bitstream of 1001
        // bytes moves it by 1004.
        const std::uint64_t dracoView = target.bufferViews.size();
        addBufferView(batch.bitstream.bytes->size(), target.runningOffset, 0, 0, target.bufferViews);
        target.runningOffset += paddedChunkSize(batch.bitstream);
        // Chunks are collected in the order of their views, and the copy below walks them in that
        // order to land on the offsets already written.
        chunks.push_back(batch.bitstream);
        if (batch.targets.words) {
            addMorphTargetViews(*mesh, range.vertexCount, 0, target.runningOffset, 0, target.bufferViews);
            chunks.push_back(batch.targets);
        }
        writeCompressedPrimitive(range, list, stream, stride, batch, dracoView, target, primitives);
    }

    std::uint64_t total = 0;
    for (const BufferChunk& chunk : chunks)
        total += paddedChunkSize(chunk);
    // Rounds up to a multiple of 4, 10 becoming 12, and moves the running offset by the same
    // difference to keep it level with the end of the block.
    const std::uint64_t rounded = (total + 3) / 4 * 4;
    target.runningOffset += rounded - total;
    // Filling with zeros first supplies the padding between chunks. The block is not touched
    // before this step, so a failed call leaves it as it was.
    block.assign(rounded, 0);
    std::uint64_t at = 0;
    for (const BufferChunk& chunk : chunks) {
        if (chunk.bytes && !chunk.bytes->empty())
            std::memcpy(block.data() + at, chunk.bytes->data(), chunk.bytes->size());
        else if (chunk.words && !chunk.words->empty())
            std::memcpy(block.data() + at, chunk.words->data(), 4 * chunk.words->size());
        at += paddedChunkSize(chunk);
    }
    return true;
}

bool hasDracoPrimitives(const picojson::array& meshes)
{
    // The type checks come before contains and get, which picojson permits only on objects; a mesh
    // without a primitives array is passed over.
    for (const picojson::value& mesh : meshes) {
        if (!mesh.is<picojson::object>() || !mesh.contains("primitives") ||
            !mesh.get("primitives").is<picojson::array>())
            continue;
        for (const picojson::value& primitive : mesh.get("primitives").get<picojson::array>()) {
            if (primitive.is<picojson::object>() && primitive.contains("extensions") &&
                primitive.get("extensions").contains("KHR_draco_mesh_compression"))
                return true;
        }
    }
    return false;
}

} // namespace qvnx::gltf
