/*
 * Turns a Scene into an FBX Document and writes that to disk as binary or ASCII.
 * Exporter::initialize must succeed before exportScene, which has documentFromScene build the
 * Document in memory and writes a file only if that worked. documentFromScene first finds an id
 * above those the scene uses, then adds textures, shader implementations, materials, meshes,
 * nodes, skins and animation as flat objects. The hierarchy lives in separate connections, each
 * naming a source id, then a destination id, with "OO" for object to object and "OP" for object to
 * a named property.
 */
#include "formats/fbx/sdk/FbxExporter.h"

#include "core/Files.h"
#include "core/Progress.h"
#include "formats/fbx/sdk/FbxGuard.h"
#include "formats/fbx/sdk/FbxObjectName.h"
#include "formats/fbx/sdk/FbxPropertyTypes.h"
#include "formats/fbx/sdk/FbxScene.h"

#include <filesystem>
#include <memory>
#include <unordered_map>

namespace qvnfbx {

// Must agree with isFbxWriter and writerDescription, which both know exactly the indices 0 and 1;
// initialize relies on 1 being the ASCII writer.
int writerCount() { return 2; }

// The -1 that initialize takes as a default is no writer index here, so initialize tests for it
// separately.
bool isFbxWriter(int index) { return index == 0 || index == 1; }

// An index outside 0 and 1 gives an empty string, not an error.
std::string writerDescription(int index)
{
    if (index == 0)
        return "FBX binary (*.fbx)";
    if (index == 1)
        return "FBX ascii (*.fbx)";
    return {};
}

namespace {

Property vectorProperty(std::string name, const Vector3& v)
{
    return standardProperty(std::move(name), {v.x, v.y, v.z});
}

Property intProperty(std::string name, std::int32_t value) { return standardProperty(std::move(name), {value}); }

// The type goes into both className and the name of the record. It is copied first and moved last;
// in the other order className would receive a moved-from string.
Object makeObject(std::int64_t id, std::string type, std::string name, std::string subclass)
{
    Object object;
    object.id = id;
    object.className = type;
    object.subclass = std::move(subclass);
    object.name = std::move(name);
    object.element.name = std::move(type);
    return object;
}

// Used for real nodes and, with a default-constructed argument, for the Model template, so a
// property added here reaches both.
void writeNodeProperties(const NodeTransformProperties& p, PropertyTable& table)
{
    table.set(intProperty("RotationOrder", static_cast<std::int32_t>(p.rotationOrder)));
    table.set(intProperty("InheritType", static_cast<std::int32_t>(p.inheritType)));
    // Pre- and post-rotation are written only when rotation is active. Without it a reader finds
    // no such entries on the object and falls back to the Model template, which spells out
    // RotationActive 0 and zero rotations.
    if (p.rotationActive) {
        table.set(intProperty("RotationActive", 1));
        table.set(vectorProperty("PreRotation", p.preRotation));
        table.set(vectorProperty("PostRotation", p.postRotation));
        if (p.rotationSpaceForLimitOnly)
            table.set(intProperty("RotationSpaceForLimitOnly", 1));
    }
    table.set(vectorProperty("RotationOffset", p.rotationOffset));
    table.set(vectorProperty("RotationPivot", p.rotationPivot));
    table.set(vectorProperty("ScalingOffset", p.scalingOffset));
    table.set(vectorProperty("ScalingPivot", p.scalingPivot));
    table.set(vectorProperty("GeometricTranslation", p.geometricTranslation));
    table.set(vectorProperty("GeometricRotation", p.geometricRotation));
    table.set(vectorProperty("GeometricScaling", p.geometricScaling));
    table.set(vectorProperty("Lcl Translation", p.translation));
    table.set(vectorProperty("Lcl Rotation", p.rotation));
    table.set(vectorProperty("Lcl Scaling", p.scaling));
}

// The index is the element's number among those of its own type in the geometry; the Layer records
// find it again through TypedIndex. The C++ type of each value decides its letter in the file:
// std::int32_t becomes I, std::string becomes S.
void writeElementHeader(Element& record, const LayerElementBase& element, int index)
{
    record.values = {std::int32_t{index}};
    record.add("Version", {std::int32_t{101}});
    record.add("Name", {element.name});
    record.add("MappingInformationType", {std::string(mappingModeText(element.mapping))});
    record.add("ReferenceInformationType", {std::string(referenceModeText(element.reference))});
}

// Shared by normals, tangents and binormals, which differ only in their record names. Vectors are
// flattened to x y z triples, so two vectors give six doubles.
void writeVectors(Element& geometry, const char* recordName, const char* arrayName, const char* indexName,
                  const NormalElement& element, int index)
{
    Element& record = geometry.add(recordName);
    writeElementHeader(record, element, index);
    std::vector<double> values;
    values.reserve(element.direct.values.size() * 3);
    for (const Vector3& v : element.direct.values)
        values.insert(values.end(), {v.x, v.y, v.z});
    record.add(arrayName, {std::move(values)});
    // In Direct mode the values already line up with the mapping, so no index array is written; in
    // other modes the indices select from the triples above.
    if (element.reference != ReferenceMode::Direct)
        record.add(indexName, {element.indices.values});
}

// Fills the geometry record in two stages: the points, polygons and layer elements first, then one
// Layer record per mesh layer that refers back to those elements by type and number.
void writeMesh(const Mesh& mesh, Element& geometry)
{
    std::vector<double> points;
    points.reserve(mesh.controlPoints.size() * 3);
    // Only x, y and z are written; the fourth component of a control point is dropped.
    for (const Vector4& p : mesh.controlPoints)
        points.insert(points.end(), {p.x, p.y, p.z});
    geometry.add("Vertices", {std::move(points)});
    std::vector<std::int32_t> indices;
    indices.reserve(mesh.polygonVertices.size());
    for (int polygon = 0; polygon < mesh.polygonCount(); ++polygon) {
        const int start = mesh.polygonStarts[static_cast<std::size_t>(polygon)];
        const int size = mesh.polygonSize(polygon);
        // A quad over points 0 1 2 3 is stored as 0 1 2 -4, since ~3 is -4. The NOT, unlike a
        // minus sign, also marks point 0, which becomes -1. Polygon sizes are not stored
        // separately, so the sign is the only thing that separates polygons.
        for (int corner = 0; corner < size; ++corner) {
            const int index = mesh.polygonVertices[static_cast<std::size_t>(start + corner)];
            // The last corner closes the polygon as its bitwise NOT.
            indices.push_back(corner + 1 == size ? ~index : index);
        }
    }
    geometry.add("PolygonVertexIndex", {std::move(indices)});
    geometry.add("GeometryVersion", {std::int32_t{124}});
    struct Entry {
        std::string type;
        int typedIndex;
    };
    // Collects, per layer, which elements were written and under which number, so that the Layer
    // records can follow after all the elements.
    std::vector<std::vector<Entry>> layerEntries(mesh.layers.size());
    // The counters run across all layers and are not reset per layer. With one UV set in each of
    // two layers, the sets are numbered 0 and 1, and the second Layer record refers to TypedIndex
    // 1. The number is used in the element header before the increment in push_back, so both
    // places agree.
    int normals = 0, tangents = 0, binormals = 0, uvs = 0, materials = 0;
    for (std::size_t i = 0; i < mesh.layers.size(); ++i) {
        const Layer& layer = mesh.layers[i];
        for (const NormalElement* e : layer.normals) {
            writeVectors(geometry, "LayerElementNormal", "Normals", "NormalsIndex", *e, normals);
            layerEntries[i].push_back({"LayerElementNormal", normals++});
        }
        for (const NormalElement* e : layer.tangents) {
            writeVectors(geometry, "LayerElementTangent", "Tangents", "TangentsIndex", *e, tangents);
            layerEntries[i].push_back({"LayerElementTangent", tangents++});
        }
        for (const NormalElement* e : layer.binormals) {
            writeVectors(geometry, "LayerElementBinormal", "Binormals", "BinormalsIndex", *e, binormals);
            layerEntries[i].push_back({"LayerElementBinormal", binormals++});
        }
        // Material elements carry only indices and no direct values. In FBX such an index counts
        // the materials connected to the node, so it depends on the order in which
        // documentFromScene connects them.
        for (const MaterialElement* e : layer.materials) {
            Element& record = geometry.add("LayerElementMaterial");
            writeElementHeader(record, *e, materials);
            record.add("Materials", {e->indices.values});
            layerEntries[i].push_back({"LayerElementMaterial", materials++});
        }
        for (const UvElement* e : layer.uvs) {
            Element& record = geometry.add("LayerElementUV");
            writeElementHeader(record, *e, uvs);
            std::vector<double> values;
            values.reserve(e->direct.values.size() * 2);
            for (const Vector2& v : e->direct.values)
                values.insert(values.end(), {v.x, v.y});
            record.add("UV", {std::move(values)});
            if (e->reference != ReferenceMode::Direct)
                record.add("UVIndex", {e->indices.values});
            layerEntries[i].push_back({"LayerElementUV", uvs++});
        }
    }
    // A layer without elements still gets its Layer record, which keeps record number and layer
    // index equal.
    for (std::size_t i = 0; i < layerEntries.size(); ++i) {
        Element& layer = geometry.add("Layer", {static_cast<std::int32_t>(i)});
        layer.add("Version", {std::int32_t{100}});
        for (const Entry& entry : layerEntries[i]) {
            Element& record = layer.add("LayerElement");
            record.add("Type", {entry.type});
            record.add("TypedIndex", {std::int32_t{entry.typedIndex}});
        }
    }
}

// "C:\maps\wood.png" becomes "wood.png", and a name without a separator is returned unchanged.
std::string baseNameOf(const std::string& path)
{
    // Windows-written names use backslashes; both separators end a folder.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The Video of each texture file the document holds, by the file's path as the texture names
// it: textures that share a file share its Video, so an embedded image is stored once.
using VideosByFile = std::unordered_map<std::string, std::int64_t>;

// Adds the Texture object and, if there is media, connects it to a Video that is either new or
// already made for the same file. nextId and videos are shared by all calls of one export. A
// failure returns before this texture adds anything to the document.
qvn::Result writeFileTexture(const FileTexture& texture, bool embed, Document& document, std::int64_t& nextId,
                             VideosByFile& videos)
{
    Object object = makeObject(texture.id, "Texture", texture.name, "");
    // Each path stands in for the other when one is empty, so both records are filled as soon as
    // either is known.
    std::string fileName = texture.fileName.empty() ? texture.relativeFileName : texture.fileName;
    std::string relative = texture.relativeFileName.empty() ? fileName : texture.relativeFileName;
    std::vector<std::uint8_t> content = texture.content;
    // A texture without a file (a 3ds Max map made of parameters only) has no Video.
    const bool hasMedia = !fileName.empty() || !content.empty();
    // Content kept from a read file stays with its own texture; a file on disk is shared.
    const std::string fileKey = content.empty() ? texture.fileName + '\n' + texture.relativeFileName : "";
    const auto known = fileKey.empty() ? videos.end() : videos.find(fileKey);
    const bool sharedVideo = known != videos.end();
    if (embed && hasMedia) {
        // The disk is read only if the texture brings no content and no earlier texture has
        // already stored this file. An unreadable file ends the export instead of leaving a
        // texture without its image.
        if (content.empty() && !sharedVideo) {
            std::string error;
            if (!readWholeFile(fileName, content, error))
                return qvn::Result::failure("cannot embed texture file '" + fileName + "': " + error);
        }
        // Shortened only after reading, which needs the full path. An embedding export thus stores
        // bare file names, without the folders of the machine it ran on.
        fileName = baseNameOf(fileName);
        relative = baseNameOf(relative);
    }
    object.element.add("Type", {std::string("TextureVideoClip")});
    object.element.add("Version", {std::int32_t{202}});
    object.element.add("TextureName", {joinObjectName(texture.name, "Texture")});
    object.element.add("FileName", {fileName});
    object.element.add("RelativeFilename", {relative});
    object.properties.set(standardProperty("UVSet", {texture.uvSet}));
    object.properties.set(vectorProperty("Scaling", texture.scaling));
    object.properties.set(vectorProperty("Translation", texture.translation));
    object.properties.set(vectorProperty("Rotation", texture.rotation));
    object.properties.set(standardProperty("UseMaterial", {std::int32_t{1}}));
    // Properties kept from a read file follow; the standard ones above take the members' values.
    for (const Property& property : texture.properties.properties())
        if (object.properties.find(property.name) == nullptr)
            object.properties.set(property);
    document.addObject(std::move(object));
    if (!hasMedia)
        return {};
    // The Video made for the first texture of this file already holds the paths and any content,
    // so a connection is enough.
    if (sharedVideo) {
        document.connect({"OO", known->second, texture.id, ""});
        return {};
    }
    // Registered under the key before the object is built; later textures with the same two paths
    // then find this id.
    const std::int64_t videoId = nextId++;
    if (!fileKey.empty())
        videos.emplace(fileKey, videoId);

    Object video = makeObject(videoId, "Video", texture.name, "Clip");
    video.element.add("Type", {std::string("Clip")});
    video.properties.set(standardProperty("Path", {fileName}));
    video.element.add("UseMipMap", {std::int32_t{0}});
    video.element.add("FileName", {fileName});
    video.element.add("RelativeFilename", {relative});
    // Content kept from a read file is written even when embed is false; otherwise it would be
    // lost on re-export. In that case the paths above keep their folders.
    if (embed || !content.empty())
        video.element.add("Content", {RawBytes{std::move(content)}});
    document.addObject(std::move(video));
    document.connect({"OO", videoId, texture.id, ""});
    return {};
}

// Flattens 4 x 4 elements with the second index running fastest: i = 6 reads at(1, 2).
std::vector<double> matrixElements(const Matrix& m)
{
    std::vector<double> values;
    values.reserve(16);
    for (int i = 0; i < 16; ++i)
        values.push_back(m.at(i / 4, i % 4));
    return values;
}

// Skin deformers of the meshes with their clusters, each cluster linked to its node.
void writeSkins(const Scene& scene, Document& document)
{
    // Starts from the meshes, so a skin is written through the mesh it deforms. Each connection
    // runs from the part to its owner: cluster to skin, skin to mesh, and the linked node to the
    // cluster.
    for (const auto& mesh : scene.meshes())
        for (const Skin* skin : mesh->skins) {
            if (!skin)
                continue;
            Object object = makeObject(skin->id, "Deformer", skin->name, "Skin");
            object.element.add("Version", {std::int32_t{101}});
            object.element.add("Link_DeformAcuracy", {50.0});
            document.addObject(std::move(object));
            document.connect({"OO", skin->id, mesh->id, ""});
            for (const Cluster* cluster : skin->clusters) {
                if (!cluster)
                    continue;
                Object c = makeObject(cluster->id, "Deformer", cluster->name, "Cluster");
                c.element.add("Version", {std::int32_t{100}});
                // Normalize is expressed by leaving the Mode record out; only the two other modes
                // are spelled out.
                if (cluster->linkMode != LinkMode::Normalize)
                    c.element.add("Mode",
                                  {std::string(cluster->linkMode == LinkMode::Additive ? "Additive" : "TotalOne")});
                c.element.add("Indexes", {std::vector<std::int32_t>(cluster->indices.begin(), cluster->indices.end())});
                c.element.add("Weights", {cluster->weights});
                c.element.add("Transform", {matrixElements(cluster->transform)});
                c.element.add("TransformLink", {matrixElements(cluster->transformLink)});
                document.addObject(std::move(c));
                document.connect({"OO", cluster->id, skin->id, ""});
                if (cluster->link)
                    document.connect({"OO", cluster->link->id, cluster->id, ""});
            }
        }
}

// Cubic leaves the switch and shares the final return, so a value outside the enumeration is also
// written as cubic.
std::int32_t keyFlagOf(Interpolation mode)
{
    switch (mode) {
    case Interpolation::Constant: return kKeyFlagConstant;
    case Interpolation::Linear: return kKeyFlagLinear;
    case Interpolation::Cubic: break;
    }
    return kKeyFlagCubic;
}

void writeCurve(const AnimCurve& curve, Document& document)
{
    Object object = makeObject(curve.id, "AnimationCurve", curve.name, "");
    object.element.add("Default", {curve.defaultValue});
    object.element.add("KeyVer", {std::int32_t{4009}});
    object.element.add("KeyTime", {curve.times});
    object.element.add("KeyValueFloat", {curve.values});
    // One flag run per key, so every key keeps its own interpolation.
    std::vector<std::int32_t> flags, counts;
    // A key without a stored interpolation counts as cubic, so interpolations may be shorter than
    // times. Three keys give three flags, three counts of 1 and, below, twelve floats, because
    // each flag run owns four attribute values.
    for (std::size_t k = 0; k < curve.times.size(); ++k) {
        flags.push_back(keyFlagOf(k < curve.interpolations.size() ? curve.interpolations[k] : Interpolation::Cubic));
        counts.push_back(1);
    }
    object.element.add("KeyAttrFlags", {std::move(flags)});
    object.element.add("KeyAttrDataFloat", {std::vector<float>(4 * curve.times.size(), 0.0f)});
    object.element.add("KeyAttrRefCount", {std::move(counts)});
    document.addObject(std::move(object));
}

// Animation stacks, their layers and the curve nodes and curves of each layer.
void writeAnimation(const Scene& scene, Document& document)
{
    // A curve may drive several channels. Its object is written at the first one, since a second
    // object with the same id would be a duplicate, while every channel still gets its own
    // connection.
    std::unordered_map<const AnimCurve*, bool> written;
    for (int i = 0; i < scene.animStackCount(); ++i) {
        const AnimStack* stack = scene.animStack(i);
        document.addObject(makeObject(stack->id, "AnimationStack", stack->name, ""));
        for (const AnimLayer* layer : stack->layers) {
            document.addObject(makeObject(layer->id, "AnimationLayer", layer->name, ""));
            document.connect({"OO", layer->id, stack->id, ""});
            for (const AnimCurveNode* curveNode : layer->curveNodes) {
                Object object = makeObject(curveNode->id, "AnimationCurveNode", curveNode->name, "");
                // The default of each channel is stored as a property under the channel's name;
                // the curve connections below name that same property as their destination.
                for (const AnimChannel& channel : curveNode->channels)
                    object.properties.set(
                        typedProperty(channel.name, PropertyType::Number, kFlagAnimatable, {channel.defaultValue}));
                document.addObject(std::move(object));
                document.connect({"OO", curveNode->id, layer->id, ""});
                // A curve node without a target is still written and tied to its layer, but drives
                // nothing.
                if (curveNode->target)
                    document.connect({"OP", curveNode->id, curveNode->target->id, curveNode->property});
                for (const AnimChannel& channel : curveNode->channels) {
                    if (!channel.curve)
                        continue;
                    if (!written[channel.curve]) {
                        written[channel.curve] = true;
                        writeCurve(*channel.curve, document);
                    }
                    document.connect({"OP", channel.curve->id, curveNode->id, channel.name});
                }
            }
        }
    }
}

// The property templates of Definitions: the defaults of each written object type, so readers
// that fall back to templates see the same values as the objects spell out.
void addPropertyTemplates(Document& document)
{
    auto node = std::make_shared<PropertyTable>();
    writeNodeProperties(NodeTransformProperties{}, *node);
    // writeNodeProperties leaves these rotation entries out while rotation is inactive, so the
    // template adds them itself. Readers need them for nodes that omit them.
    node->set(intProperty("RotationActive", 0));
    node->set(vectorProperty("PreRotation", {}));
    node->set(vectorProperty("PostRotation", {}));
    node->set(standardProperty("Visibility", {1.0}));
    document.templates["Model"] = {"FbxNode", node};

    auto material = std::make_shared<PropertyTable>();
    material->set(standardProperty("ShadingModel", {std::string("Lambert")}));
    material->set(vectorProperty("DiffuseColor", {0.8, 0.8, 0.8}));
    material->set(standardProperty("DiffuseFactor", {1.0}));
    material->set(vectorProperty("EmissiveColor", {0, 0, 0}));
    material->set(standardProperty("TransparencyFactor", {0.0}));
    document.templates["Material"] = {"FbxSurfaceLambert", material};

    auto texture = std::make_shared<PropertyTable>();
    texture->set(standardProperty("UVSet", {std::string("default")}));
    texture->set(vectorProperty("Translation", {}));
    texture->set(vectorProperty("Rotation", {}));
    texture->set(vectorProperty("Scaling", {1, 1, 1}));
    document.templates["Texture"] = {"FbxFileTexture", texture};

    auto video = std::make_shared<PropertyTable>();
    video->set(standardProperty("Path", {std::string()}));
    document.templates["Video"] = {"FbxVideo", video};

    auto geometry = std::make_shared<PropertyTable>();
    geometry->set(vectorProperty("Color", {0.8, 0.8, 0.8}));
    document.templates["Geometry"] = {"FbxMesh", geometry};
}

} // namespace

// Builds into a local document and moves it to out at the very end, so a failure leaves out
// untouched. Objects refer to each other by id only, which lets a connection name an object that
// is added later.
qvn::Result documentFromScene(const Scene& scene, bool embed, Document& out)
{
    Document document;
    document.version = kBinaryWriteVersion;
    addPropertyTemplates(document);
    const AxisSystem& axes = scene.globalSettings.axisSystem;
    PropertyTable& g = document.globalSettings;
    // The scene counts the up axis from one and the file from zero: an upAxis of 2 is written as
    // 1.
    g.set(intProperty("UpAxis", axes.upAxis - 1));
    g.set(intProperty("UpAxisSign", axes.upSign));
    g.set(intProperty("FrontAxis", axes.frontAxisIndex()));
    g.set(intProperty("FrontAxisSign", axes.frontSign));
    g.set(intProperty("CoordAxis", axes.coordAxisIndex()));
    g.set(intProperty("CoordAxisSign", axes.coordAxisSign()));
    g.set(intProperty("OriginalUpAxis", axes.upAxis - 1));
    g.set(intProperty("OriginalUpAxisSign", axes.upSign));
    g.set(standardProperty("UnitScaleFactor", {scene.globalSettings.systemUnit.centimetres()}));
    g.set(standardProperty("OriginalUnitScaleFactor", {scene.globalSettings.systemUnit.centimetres()}));
    g.set(intProperty("TimeMode", scene.globalSettings.timeMode));
    g.set(standardProperty("CustomFrameRate", {scene.globalSettings.customFrameRate}));
    document.sceneInfo.set(standardProperty("LastSaved|ApplicationName", {scene.info.applicationName}));
    document.sceneInfo.set(standardProperty("LastSaved|ApplicationVersion", {scene.info.applicationVersion}));

    // Videos, binding tables and node attributes have no id in the scene and take theirs from
    // nextId. All scene ids must be passed over before the first one is drawn: if the largest is
    // 5000, new ids start at 5001. An object type added to the scene needs its own loop here, or
    // its ids could collide with drawn ones.
    std::int64_t nextId = 1;
    for (const Node* node : scene.nodes())
        nextId = std::max(nextId, node->id + 1);
    auto reserveAbove = [&](std::int64_t id) { nextId = std::max(nextId, id + 1); };
    for (const auto& t : scene.textures())
        reserveAbove(t->id);
    for (const auto& m : scene.meshes())
        reserveAbove(m->id);
    for (const auto& m : scene.materials())
        reserveAbove(m->id);
    for (const auto& i : scene.implementations())
        reserveAbove(i->id);
    for (const auto& s : scene.skins())
        reserveAbove(s->id);
    for (const auto& c : scene.clusters())
        reserveAbove(c->id);
    for (int i = 0; i < scene.animStackCount(); ++i)
        reserveAbove(scene.animStack(i)->id);
    for (const auto& l : scene.animLayers())
        reserveAbove(l->id);
    for (const auto& n : scene.curveNodes())
        reserveAbove(n->id);
    for (const auto& c : scene.curves())
        reserveAbove(c->id);

    // Lives for the whole texture loop, since sharing works across textures; it is local, so
    // nothing carries over to the next export.
    VideosByFile videos;
    for (const auto& texture : scene.textures()) {
        if (texture->kind() == Texture::Kind::File) {
            const qvn::Result written =
                writeFileTexture(static_cast<const FileTexture&>(*texture), embed, document, nextId, videos);
            if (!written.ok())
                return written;
        } else {
            const auto& layered = static_cast<const LayeredTexture&>(*texture);
            Object object = makeObject(layered.id, "LayeredTexture", layered.name, "");
            // Entry i of both arrays belongs to layer i, so they must be filled in the same loop.
            std::vector<std::int32_t> modes;
            std::vector<double> alphas;
            for (const auto& layer : layered.layers) {
                modes.push_back(layer.blendMode);
                alphas.push_back(layer.alpha);
            }
            object.element.add("LayeredTexture", {std::int32_t{101}});
            object.element.add("BlendModes", {std::move(modes)});
            object.element.add("Alphas", {std::move(alphas)});
            for (const Property& property : layered.properties.properties())
                object.properties.set(property);
            document.addObject(std::move(object));
            for (const auto& layer : layered.layers)
                if (layer.texture)
                    document.connect({"OO", layer.texture->id, layered.id, ""});
        }
    }
    // A source with a property name drives that property and is connected as "OP"; one without a
    // name is attached to the texture as a whole as "OO".
    for (const auto& texture : scene.textures())
        for (const Texture::Source& source : texture->sources)
            if (source.texture)
                document.connect(
                    {source.property.empty() ? "OO" : "OP", source.texture->id, texture->id, source.property});
    for (const auto& implementation : scene.implementations()) {
        Object object = makeObject(implementation->id, "Implementation", implementation->name, "");
        // The stored properties are copied first and the named members set afterwards, so that the
        // members' current values win over older copies in the table.
        object.properties = implementation->properties;
        object.properties.set(standardProperty("ShaderLanguage", {implementation->language}));
        object.properties.set(standardProperty("ShaderLanguageVersion", {implementation->languageVersion}));
        object.properties.set(standardProperty("RenderAPI", {implementation->renderApi}));
        object.properties.set(standardProperty("RootBindingName", {implementation->rootBindingName}));
        document.addObject(std::move(object));
        // The binding table exists in the scene only as fields of the implementation, so it
        // becomes an object of its own here with a drawn id.
        const std::int64_t tableId = nextId++;
        Object table = makeObject(tableId, "BindingTable", implementation->bindingTableName, "");
        table.properties.set(standardProperty("TargetName", {implementation->targetName}));
        table.properties.set(standardProperty("TargetType", {std::string("shader")}));
        for (const BindingEntry& entry : implementation->bindings)
            table.element.add("Entry", {entry.source, std::string("FbxPropertyEntry"), entry.destination,
                                        std::string("FbxSemanticEntry")});
        document.addObject(std::move(table));
        document.connect({"OO", tableId, implementation->id, ""});
    }
    for (const auto& material : scene.materials()) {
        Object object = makeObject(material->id, "Material", material->name, "");
        object.element.add("Version", {std::int32_t{102}});
        object.element.add("ShadingModel", {material->shadingModel});
        object.element.add("MultiLayer", {std::int32_t{0}});
        // Replaces the whole table, so the shading model has to be set after it. That value
        // appears twice, as a record and as a property, and both come from the same member.
        object.properties = material->properties;
        object.properties.set(standardProperty("ShadingModel", {material->shadingModel}));
        document.addObject(std::move(object));
        for (const Material::Source& source : material->sources)
            document.connect({"OP", source.texture->id, material->id, source.property});
        for (const Implementation* implementation : material->implementations)
            document.connect({"OO", implementation->id, material->id, ""});
    }
    for (const auto& mesh : scene.meshes()) {
        // Each mesh's arrays are copied into its record: seconds for millions of faces.
        qvnx::progressHeartbeat();
        Object object = makeObject(mesh->id, "Geometry", mesh->name, "Mesh");
        writeMesh(*mesh, object.element);
        document.addObject(std::move(object));
    }
    for (const Node* node : scene.nodes()) {
        // The root node is implicit in the file: it gets no object, and its direct children are
        // connected to kSceneRootId instead. A node without a parent is treated the same way.
        if (node == scene.rootNode())
            continue;
        Object object = makeObject(node->id, "Model", node->name, node->mesh ? "Mesh" : "Null");
        object.element.add("Version", {std::int32_t{232}});
        writeNodeProperties(node->properties, object.properties);
        document.addObject(std::move(object));
        const std::int64_t parent = node->parent && node->parent != scene.rootNode() ? node->parent->id : kSceneRootId;
        document.connect({"OO", node->id, parent, ""});
        // Meshes were written once above and are only connected here, so several nodes can share
        // one. A node without a mesh gets a Null attribute object of its own instead.
        if (node->mesh) {
            document.connect({"OO", node->mesh->id, node->id, ""});
        } else {
            const std::int64_t attributeId = nextId++;
            Object attribute = makeObject(attributeId, "NodeAttribute", node->name, "Null");
            attribute.element.add("TypeFlags", {std::string("Null")});
            document.addObject(std::move(attribute));
            document.connect({"OO", attributeId, node->id, ""});
        }
        for (const Material* material : node->materials)
            document.connect({"OO", material->id, node->id, ""});
    }
    writeSkins(scene, document);
    writeAnimation(scene, document);
    out = std::move(document);
    return {};
}

// Checks and stores the settings but does not touch the disk. A refused call changes only status_.
// The settings pointer is kept, not the object, so it must stay valid until exportScene has run.
bool Exporter::initialize(const std::string& path, int writerFormat, IOSettings* settings)
{
    if (writerFormat != -1 && !isFbxWriter(writerFormat)) {
        status_ = "unknown writer " + std::to_string(writerFormat);
        return false;
    }
    if (path.empty()) {
        status_ = "no output path";
        return false;
    }
    path_ = path;
    // Both 0 and the default -1 select binary.
    encoding_ = writerFormat == 1 ? Encoding::Ascii : Encoding::Binary;
    settings_ = settings;
    initialized_ = true;
    status_.clear();
    return true;
}

std::vector<std::string> Exporter::writableVersions() { return {"FBX201900", "FBX201800", "FBX201600", "FBX201400"}; }

bool Exporter::setFileExportVersion(const std::string& version)
{
    if (version == "FBX201900")
        return true;
    status_ = "file version " + version + " cannot be written";
    return false;
}

// Gives the outcome as the return value and leaves the reason in status_, which is emptied on
// success. The initialized state is kept, so further exports to the same path need no new
// initialize.
bool Exporter::exportScene(const Scene& scene)
{
    if (!initialized_) {
        status_ = "exporter is not initialized";
        return false;
    }
    // Only the binary writer embeds media.
    const bool embed = encoding_ == Encoding::Binary && settings_ && settings_->boolValue(kEmbeddedSetting);
    Document document;
    qvn::Result result = guarded([&] { return documentFromScene(scene, embed, document); });
    // The file is written only once the document is complete, so a texture that cannot be embedded
    // fails the export before this writer is called.
    if (result.ok())
        result = writeDocumentFile(path_, document, encoding_);
    status_ = result.ok() ? std::string() : result.messageText();
    return result.ok();
}

} // namespace qvnfbx
