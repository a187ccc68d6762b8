#include "formats/fbx/sdk/FbxImporter.h"

#include "core/Files.h"
#include "formats/fbx/sdk/FbxGuard.h"
#include "formats/fbx/sdk/FbxScene.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

namespace qvnfbx {

namespace {

Vector3 vector3Of(const PropertyTable& table, std::string_view name, const Vector3& fallback)
{
    const auto x = table.number(name, 0);
    const auto y = table.number(name, 1);
    const auto z = table.number(name, 2);
    return x && y && z ? Vector3{*x, *y, *z} : fallback;
}

const Value* childValue(const Element& element, std::string_view name)
{
    const Element* child = element.child(name);
    return child ? child->value(0) : nullptr;
}

std::string childText(const Element& element, std::string_view name)
{
    const Value* value = childValue(element, name);
    const std::string* text = value ? stringOf(*value) : nullptr;
    return text ? *text : std::string();
}

Matrix matrixOf(const Value* value)
{
    Matrix m;
    if (!value || elementCount(*value) != 16)
        return m;
    for (int i = 0; i < 16; ++i)
        m.at(i / 4, i % 4) = numberAt(*value, static_cast<std::size_t>(i)).value_or(0);
    return m;
}

void readNodeProperties(const PropertyTable& table, NodeTransformProperties& p)
{
    p.translation = vector3Of(table, "Lcl Translation", p.translation);
    p.rotation = vector3Of(table, "Lcl Rotation", p.rotation);
    p.scaling = vector3Of(table, "Lcl Scaling", p.scaling);
    p.inheritType = static_cast<InheritType>(std::clamp<std::int64_t>(table.integer("InheritType").value_or(1), 0, 2));
    p.geometricTranslation = vector3Of(table, "GeometricTranslation", p.geometricTranslation);
    p.geometricRotation = vector3Of(table, "GeometricRotation", p.geometricRotation);
    p.geometricScaling = vector3Of(table, "GeometricScaling", p.geometricScaling);
    p.rotationOffset = vector3Of(table, "RotationOffset", p.rotationOffset);
    p.rotationPivot = vector3Of(table, "RotationPivot", p.rotationPivot);
    p.preRotation = vector3Of(table, "PreRotation", p.preRotation);
    p.postRotation = vector3Of(table, "PostRotation", p.postRotation);
    p.rotationActive = table.integer("RotationActive").value_or(0) != 0;
    p.rotationSpaceForLimitOnly = table.integer("RotationSpaceForLimitOnly").value_or(0) != 0;
    const std::int64_t order = table.integer("RotationOrder").value_or(0);
    p.rotationOrder = order >= 0 && order <= 5 ? static_cast<RotationOrder>(order) : RotationOrder::XYZ;
    p.scalingOffset = vector3Of(table, "ScalingOffset", p.scalingOffset);
    p.scalingPivot = vector3Of(table, "ScalingPivot", p.scalingPivot);
}

// Drops the values of a child record once the scene holds them, so that a large mesh is not
// held twice, by the document and by the scene.
void releaseChild(Element& element, std::string_view name)
{
    if (Element* child = element.child(name))
        std::vector<Value>().swap(child->values);
}

// Fills the common part of an element record (name, mapping, reference, index array).
bool readElementBase(Element& record, std::string_view indexName, LayerElementBase& element, bool release)
{
    element.name = childText(record, "Name");
    element.mapping = mappingModeOf(childText(record, "MappingInformationType"));
    element.reference = referenceModeOf(childText(record, "ReferenceInformationType"));
    if (const Value* indices = childValue(record, indexName)) {
        const bool read = copyAsInt32(*indices, element.indices.values);
        if (release)
            releaseChild(record, indexName);
        return read;
    }
    return true;
}

// The doubles of a child array: the array itself when it holds doubles (no copy), else its
// values converted into scratch; an empty list without the child, null when it is no array.
const std::vector<double>* childDoubles(const Element& record, std::string_view name, std::vector<double>& scratch)
{
    const Value* value = childValue(record, name);
    if (!value)
        return &scratch;
    if (const auto* doubles = std::get_if<std::vector<double>>(value))
        return doubles;
    return copyAsDoubles(*value, scratch) ? &scratch : nullptr;
}

// How reading one element record ended: kept, dropped with a warning (a damaged direct
// array), or unreadable (an array of the wrong kind), which fails the mesh.
enum class ElementRead { Kept, Dropped, Unreadable };

// A direct array that is not a whole number of entries has lost or gained numbers, so that no
// entry after the damage can be trusted to be the one the file meant: the element is dropped
// whole, with a warning naming it.
bool wholeEntries(std::size_t numbers, std::size_t perEntry, std::string_view arrayName, const std::string& where,
                  std::vector<std::string>& warnings)
{
    if (numbers % perEntry == 0)
        return true;
    // Said once, also when two layers name the record.
    const std::string warning = where + " holds " + std::to_string(numbers) + " numbers in " + std::string(arrayName) +
                                ", not a whole number of " + std::to_string(perEntry) +
                                "-number entries; the element is dropped.";
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(warning);
    return false;
}

// Reads the element's base and its direct array of `Size`-number entries, each made by make.
template <std::size_t Size, class Target, class Make>
ElementRead readDirectElement(Element& record, std::string_view arrayName, std::string_view indexName, Target& element,
                              bool release, const std::string& where, std::vector<std::string>& warnings, Make make)
{
    if (!readElementBase(record, indexName, element, release))
        return ElementRead::Unreadable;
    std::vector<double> scratch;
    const std::vector<double>* values = childDoubles(record, arrayName, scratch);
    if (!values)
        return ElementRead::Unreadable;
    const bool whole = wholeEntries(values->size(), Size, arrayName, where, warnings);
    if (whole) {
        element.direct.values.reserve(values->size() / Size);
        for (std::size_t i = 0; i < values->size(); i += Size)
            element.direct.values.push_back(make(values->data() + i));
    }
    if (release)
        releaseChild(record, arrayName);
    return whole ? ElementRead::Kept : ElementRead::Dropped;
}

ElementRead readVectors(Element& record, std::string_view arrayName, std::string_view indexName, NormalElement& element,
                        bool release, const std::string& where, std::vector<std::string>& warnings)
{
    return readDirectElement<3>(record, arrayName, indexName, element, release, where, warnings, [](const double* v) {
        return Vector3{v[0], v[1], v[2]};
    });
}

ElementRead readUvs(Element& record, UvElement& element, bool release, const std::string& where,
                    std::vector<std::string>& warnings)
{
    return readDirectElement<2>(record, "UV", "UVIndex", element, release, where, warnings, [](const double* v) {
        return Vector2{v[0], v[1]};
    });
}

// The element records whose content the reader reads, or names when it leaves it out; other
// records (smoothing, visibility, edge creases) carry nothing the asset holds.
bool isContentElement(std::string_view recordName)
{
    return recordName == "LayerElementNormal" || recordName == "LayerElementTangent" ||
           recordName == "LayerElementBinormal" || recordName == "LayerElementUV" ||
           recordName == "LayerElementMaterial" || recordName == "LayerElementColor";
}

// An element record's type and index, as a layer's "LayerElement" entry names it.
std::string elementKey(std::string_view type, const Value* index)
{
    return std::string(type) + " " + std::to_string(index ? integerOf(*index).value_or(0) : 0);
}

// Reads the mesh's arrays, releasing each from the element once it is read. Element records
// that do not match the layers (a layer naming a record the geometry lacks, a record no layer
// names, a second record of one type and index, a direct array of broken entries) are passed
// over with a text in warnings.
qvn::Result readMesh(Element& e, const std::string& name, Mesh& mesh, std::vector<std::string>& warnings)
{
    const std::string meshLabel = "Mesh '" + name + "'";
    std::vector<double> scratch;
    const std::vector<double>* points = childDoubles(e, "Vertices", scratch);
    if (!points)
        return qvn::Result::failure("mesh '" + name + "' has unreadable vertices");
    // A point is three numbers: an array of any other length lost numbers somewhere, and every
    // point after the damage would be made of the wrong numbers.
    if (points->size() % 3 != 0)
        return qvn::Result::failure("mesh '" + name + "' has " + std::to_string(points->size()) +
                                    " vertex coordinates, not a whole number of points");
    mesh.controlPoints.reserve(points->size() / 3);
    for (std::size_t i = 0; i < points->size(); i += 3)
        mesh.controlPoints.push_back({(*points)[i], (*points)[i + 1], (*points)[i + 2], 1});
    releaseChild(e, "Vertices");
    std::vector<std::int32_t> indices;
    if (const Value* polygonIndex = childValue(e, "PolygonVertexIndex"))
        if (!copyAsInt32(*polygonIndex, indices))
            return qvn::Result::failure("mesh '" + name + "' has unreadable polygon vertices");
    releaseChild(e, "PolygonVertexIndex");
    mesh.polygonVertices.reserve(indices.size());
    mesh.polygonStarts.reserve(
        static_cast<std::size_t>(std::count_if(indices.begin(), indices.end(), [](std::int32_t i) { return i < 0; })));
    bool open = false;
    for (std::int32_t index : indices) {
        if (!open) {
            mesh.beginPolygon();
            open = true;
        }
        // The last corner of a polygon is stored as its bitwise NOT.
        if (index < 0) {
            mesh.addPolygonVertex(~index);
            open = false;
        } else {
            mesh.addPolygonVertex(index);
        }
    }
    // Blend shapes of files before 7.2 (and of 6.x models) are "Shape" records inside the
    // geometry, where later files hang a BlendShape deformer with its Shape geometries.
    mesh.blendShapeCount += static_cast<int>(std::count_if(e.children.begin(), e.children.end(),
                                                           [](const Element& child) { return child.name == "Shape"; }));
    // Element records by type and index, then layers that name them; of two records of one
    // type and index the first is read.
    std::unordered_map<std::string, Element*> elements;
    std::vector<std::pair<std::string, Element*>> elementOrder;
    for (Element& child : e.children) {
        if (child.name.rfind("LayerElement", 0) != 0)
            continue;
        const std::string key = elementKey(child.name, child.value(0));
        if (elements.emplace(key, &child).second)
            elementOrder.emplace_back(key, &child);
        else if (isContentElement(child.name))
            warnings.push_back(meshLabel + ": a second " + key + " is not read.");
    }
    // A record's arrays are released after the last layer that names it has read them.
    std::unordered_map<const Element*, int> readsLeft;
    bool anyLayer = false;
    for (const Element& layer : e.children) {
        if (layer.name != "Layer")
            continue;
        anyLayer = true;
        for (const Element& entry : layer.children) {
            if (entry.name != "LayerElement")
                continue;
            const auto found = elements.find(elementKey(childText(entry, "Type"), childValue(entry, "TypedIndex")));
            if (found != elements.end())
                ++readsLeft[found->second];
        }
    }
    std::unordered_map<const Element*, bool> colourNamed;
    auto addElement = [&](Element& record, const std::string& key, int layer) -> bool {
        const bool release = !anyLayer || --readsLeft[&record] <= 0;
        const std::string where = meshLabel + ": " + key;
        ElementRead read = ElementRead::Kept;
        if (record.name == "LayerElementNormal" || record.name == "LayerElementTangent" ||
            record.name == "LayerElementBinormal") {
            const std::string kind = record.name.substr(std::string_view("LayerElement").size());
            NormalElement element;
            read = readVectors(record, kind + "s", kind + "sIndex", element, release, where, warnings);
            if (read == ElementRead::Kept) {
                NormalElement& target = kind == "Normal"    ? mesh.addNormals(layer)
                                        : kind == "Tangent" ? mesh.addTangents(layer)
                                                            : mesh.addBinormals(layer);
                target = std::move(element);
            }
        } else if (record.name == "LayerElementUV") {
            UvElement element;
            read = readUvs(record, element, release, where, warnings);
            if (read == ElementRead::Kept) {
                std::string uvName = childText(record, "Name");
                mesh.addUvs(std::move(uvName), layer) = std::move(element);
            }
        } else if (record.name == "LayerElementMaterial") {
            MaterialElement& material = mesh.addMaterials(layer);
            if (!readElementBase(record, "Materials", material, release))
                read = ElementRead::Unreadable;
            material.reference = ReferenceMode::IndexToDirect;
        } else if (record.name == "LayerElementColor" && !colourNamed[&record]) {
            colourNamed[&record] = true;
            warnings.push_back(where + ": vertex colours are not read.");
        }
        return read != ElementRead::Unreadable;
    };
    int layerIndex = 0;
    std::unordered_map<const Element*, bool> named;
    for (const Element& layer : e.children) {
        if (layer.name != "Layer")
            continue;
        mesh.layer(layerIndex);
        for (const Element& entry : layer.children) {
            if (entry.name != "LayerElement")
                continue;
            const std::string type = childText(entry, "Type");
            const std::string key = elementKey(type, childValue(entry, "TypedIndex"));
            const auto found = elements.find(key);
            if (found == elements.end()) {
                if (isContentElement(type))
                    warnings.push_back(meshLabel + ": layer " + std::to_string(layerIndex) + " names " + key +
                                       ", which the geometry does not hold.");
                continue;
            }
            named[found->second] = true;
            if (!addElement(*found->second, key, layerIndex))
                return qvn::Result::failure("mesh '" + name + "' has an unreadable " + type);
        }
        ++layerIndex;
    }
    for (const auto& [key, record] : elementOrder) {
        if (!anyLayer) {
            if (!addElement(*record, key, 0))
                return qvn::Result::failure("mesh '" + name + "' has an unreadable " + record->name);
        } else if (!named[record] && isContentElement(record->name)) {
            warnings.push_back(meshLabel + ": " + key + " is named by no layer and is not read.");
        }
    }
    return {};
}

void readFileTexture(const Object& object, FileTexture& texture)
{
    texture.properties = object.properties;
    texture.fileName = Document::textureFileName(object);
    texture.relativeFileName = Document::textureRelativeFilename(object);
    if (const std::string* uvSet = object.properties.text("UVSet"))
        texture.uvSet = *uvSet;
    texture.scaling = vector3Of(object.properties, "Scaling", texture.scaling);
    texture.translation = vector3Of(object.properties, "Translation", texture.translation);
    texture.rotation = vector3Of(object.properties, "Rotation", texture.rotation);
}

void readAnimCurve(const Object& object, AnimCurve& curve)
{
    const Element& e = object.element;
    if (const Value* def = childValue(e, "Default"))
        curve.defaultValue = numberOf(*def).value_or(0);
    if (const Value* times = childValue(e, "KeyTime"))
        for (std::size_t i = 0; i < elementCount(*times); ++i)
            curve.times.push_back(integerAt(*times, i).value_or(0));
    if (const Value* values = childValue(e, "KeyValueFloat"))
        for (std::size_t i = 0; i < elementCount(*values); ++i)
            curve.values.push_back(static_cast<float>(numberAt(*values, i).value_or(0)));
    // Flags come per run of keys ("KeyAttrRefCount" keys each).
    std::vector<std::int32_t> flags, counts;
    if (const Value* f = childValue(e, "KeyAttrFlags"))
        copyAsInt32(*f, flags);
    if (const Value* c = childValue(e, "KeyAttrRefCount"))
        copyAsInt32(*c, counts);
    for (std::size_t run = 0; run < flags.size() && curve.interpolations.size() < curve.times.size(); ++run) {
        const std::int32_t flag = flags[run];
        const Interpolation mode = (flag & kKeyFlagConstant) ? Interpolation::Constant
                                   : (flag & kKeyFlagLinear) ? Interpolation::Linear
                                                             : Interpolation::Cubic;
        const std::size_t count =
            run < counts.size() && counts[run] > 0 ? static_cast<std::size_t>(counts[run]) : curve.times.size();
        for (std::size_t k = 0; k < count && curve.interpolations.size() < curve.times.size(); ++k)
            curve.interpolations.push_back(mode);
    }
}

// A binding table's name, target and entries (source and destination property names).
void readBindingTable(const Object& table, Implementation& implementation)
{
    implementation.bindingTableName = table.name;
    if (const std::string* target = table.properties.text("TargetName"))
        implementation.targetName = *target;
    for (const Element& entry : table.element.children) {
        if (entry.name != "Entry")
            continue;
        const std::string* source = entry.value(0) ? stringOf(*entry.value(0)) : nullptr;
        const std::string* destination = entry.value(2) ? stringOf(*entry.value(2)) : nullptr;
        if (source && destination)
            implementation.bindings.push_back({*source, *destination});
    }
}

// The version of an ASCII file's first comment ("; FBX 7.4.0 project file" gives 7400); 0 when
// it has none.
std::uint32_t asciiCommentVersion(std::string_view text)
{
    const std::size_t at = text.find("; FBX ");
    if (at == std::string_view::npos)
        return 0;
    unsigned major = 0, minor = 0, revision = 0;
    const std::string line(text.substr(at + 6, 16));
    if (std::sscanf(line.c_str(), "%u.%u.%u", &major, &minor, &revision) != 3 || major > 9 || minor > 9 ||
        revision > 99)
        return 0;
    return major * 1000 + minor * 100 + revision;
}

void readGlobalSettings(const Document& document, Scene& scene)
{
    const GlobalSettingsValues g = document.globalSettingsValues();
    scene.globalSettings.axisSystem = AxisSystem::fromGlobalSettings(g.upAxis, g.upAxisSign, g.frontAxis,
                                                                     g.frontAxisSign, g.coordAxis, g.coordAxisSign);
    scene.globalSettings.systemUnit = SystemUnit{g.unitScaleFactor > 0 ? g.unitScaleFactor : 1.0, 1.0};
    scene.globalSettings.timeMode = g.timeMode;
    scene.globalSettings.customFrameRate = g.customFrameRate;
    scene.info.applicationName = document.applicationName();
    scene.info.applicationVersion = document.applicationVersion();
}

// The scene being built and its objects by document id, for the connections to wire
// together once every object is read.
struct SceneBuild {
    SceneBuild(Document& source, Scene& target) : document(source), scene(target) {}

    Document& document;
    Scene& scene;
    std::unordered_map<std::int64_t, Node*> nodes;
    std::unordered_map<std::int64_t, Mesh*> meshes;
    std::unordered_map<std::int64_t, Material*> materials;
    std::unordered_map<std::int64_t, Texture*> textures;
    std::unordered_map<std::int64_t, const Object*> videos;
    std::unordered_map<std::int64_t, Implementation*> implementations;
    std::unordered_map<std::int64_t, const Object*> bindingTables;
    std::unordered_map<std::int64_t, Skin*> skins;
    std::unordered_map<std::int64_t, Cluster*> clusters;
    std::unordered_map<std::int64_t, AnimStack*> stacks;
    std::unordered_map<std::int64_t, AnimLayer*> layers;
    std::unordered_map<std::int64_t, AnimCurveNode*> curveNodes;
    std::unordered_map<std::int64_t, AnimCurve*> curves;
    // Node attributes by id: the attribute's subclass.
    std::unordered_map<std::int64_t, std::string> attributes;
    std::unordered_map<std::int64_t, int> blendShapes;
};

// Gives a scene object the document id of its object and files it under that id.
template <class T>
T* registerObject(std::unordered_map<std::int64_t, T*>& table, const Object& object, T* created)
{
    created->id = object.id;
    table[object.id] = created;
    return created;
}

// ---- Objects: one reader per object kind ----------------------------------------------------

qvn::Result readModel(SceneBuild& b, const Object& object)
{
    Node* node = registerObject(b.nodes, object, b.scene.createNode(object.name));
    readNodeProperties(object.properties, node->properties);
    return {};
}

qvn::Result readMeshGeometry(SceneBuild& b, const Object& object)
{
    Mesh* mesh = b.scene.createMesh(object.name);
    mesh->id = object.id;
    const qvn::Result read =
        readMesh(b.document.findObject(object.id)->element, object.name, *mesh, b.scene.meshReadWarnings);
    if (!read.ok())
        return read;
    b.meshes[object.id] = mesh;
    return {};
}

qvn::Result readNodeAttribute(SceneBuild& b, const Object& object)
{
    b.attributes[object.id] = object.subclass;
    return {};
}

qvn::Result readMaterial(SceneBuild& b, const Object& object)
{
    const std::string* model = object.properties.text("ShadingModel");
    std::string shading = model ? *model : childText(object.element, "ShadingModel");
    for (char& c : shading)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Material::Kind kind = shading == "phong"     ? Material::Kind::Phong
                                : shading == "lambert" ? Material::Kind::Lambert
                                                       : Material::Kind::Surface;
    Material* material = registerObject(b.materials, object, b.scene.createMaterial(object.name, kind));
    material->shadingModel = shading;
    material->properties = object.properties;
    return {};
}

qvn::Result readTexture(SceneBuild& b, const Object& object)
{
    FileTexture* texture = b.scene.createFileTexture(object.name);
    registerObject<Texture>(b.textures, object, texture);
    readFileTexture(object, *texture);
    return {};
}

// The layers' blend modes and alphas; their textures connect later.
qvn::Result readLayeredTexture(SceneBuild& b, const Object& object)
{
    LayeredTexture* texture = b.scene.createLayeredTexture(object.name);
    registerObject<Texture>(b.textures, object, texture);
    std::vector<std::int32_t> modes;
    std::vector<double> alphas;
    if (const Value* v = childValue(object.element, "BlendModes"))
        copyAsInt32(*v, modes);
    if (const Value* v = childValue(object.element, "Alphas"))
        copyAsDoubles(*v, alphas);
    for (std::size_t i = 0; i < std::max(modes.size(), alphas.size()); ++i)
        texture->layers.push_back(
            {nullptr, i < modes.size() ? modes[i] : kBlendNormal, i < alphas.size() ? alphas[i] : 1.0});
    return {};
}

// The kinds read only when they are connected (videos, binding tables) keep the object itself.
template <std::unordered_map<std::int64_t, const Object*> SceneBuild::*Table>
qvn::Result keepObject(SceneBuild& b, const Object& object)
{
    (b.*Table)[object.id] = &object;
    return {};
}

qvn::Result readImplementation(SceneBuild& b, const Object& object)
{
    Implementation* impl = registerObject(b.implementations, object, b.scene.createImplementation(object.name));
    impl->properties = object.properties;
    if (const std::string* language = object.properties.text("ShaderLanguage"))
        impl->language = *language;
    if (const std::string* root = object.properties.text("RootBindingName"))
        impl->rootBindingName = *root;
    return {};
}

qvn::Result readSkin(SceneBuild& b, const Object& object)
{
    registerObject(b.skins, object, b.scene.createSkin(object.name));
    return {};
}

qvn::Result readCluster(SceneBuild& b, const Object& object)
{
    Cluster* cluster = registerObject(b.clusters, object, b.scene.createCluster(object.name));
    const Element& e = object.element;
    if (const Value* v = childValue(e, "Indexes"))
        copyAsInt32(*v, cluster->indices);
    if (const Value* v = childValue(e, "Weights"))
        copyAsDoubles(*v, cluster->weights);
    cluster->transform = matrixOf(childValue(e, "Transform"));
    cluster->transformLink = matrixOf(childValue(e, "TransformLink"));
    if (const Value* mode = childValue(e, "Mode")) {
        const std::string* text = stringOf(*mode);
        cluster->linkMode = text && *text == "Additive"   ? LinkMode::Additive
                            : text && *text == "TotalOne" ? LinkMode::TotalOne
                                                          : LinkMode::Normalize;
    }
    return {};
}

// Only counted: each blend shape connected to a mesh adds one to its count.
qvn::Result readBlendShape(SceneBuild& b, const Object& object)
{
    b.blendShapes[object.id] = 0;
    return {};
}

qvn::Result readAnimStack(SceneBuild& b, const Object& object)
{
    registerObject(b.stacks, object, b.scene.createAnimStack(object.name));
    return {};
}

qvn::Result readAnimLayer(SceneBuild& b, const Object& object)
{
    AnimStack scratch; // the stack connects later
    registerObject(b.layers, object, b.scene.createAnimLayer(scratch, object.name));
    return {};
}

// The channels ("d|" properties) with their default values; layer, target and curves
// connect later.
qvn::Result readAnimCurveNode(SceneBuild& b, const Object& object)
{
    AnimLayer scratchLayer;
    Node unbound;
    AnimCurveNode* curveNode = registerObject(b.curveNodes, object, b.scene.createCurveNode(scratchLayer, unbound, ""));
    curveNode->name = object.name;
    curveNode->target = nullptr;
    curveNode->layer = nullptr;
    curveNode->channels.clear();
    for (const Property& property : object.properties.properties())
        if (property.name.rfind("d|", 0) == 0)
            curveNode->channels.push_back(
                {property.name, property.value(0) ? numberOf(*property.value(0)).value_or(0) : 0, nullptr});
    return {};
}

qvn::Result readAnimCurveObject(SceneBuild& b, const Object& object)
{
    readAnimCurve(object, *registerObject(b.curves, object, b.scene.createCurve(object.name)));
    return {};
}

using ObjectReader = qvn::Result (*)(SceneBuild&, const Object&);

// An object kind by record name and, where the record name covers several kinds, subclass.
struct ObjectKind {
    std::string_view type;
    std::string_view subclass; // empty: any subclass
    ObjectReader read;
};

// Objects of other kinds are left out of the scene.
constexpr ObjectKind kObjectKinds[] = {
    {"Model", "", readModel},
    {"Geometry", "Mesh", readMeshGeometry},
    {"NodeAttribute", "", readNodeAttribute},
    {"Material", "", readMaterial},
    {"Texture", "", readTexture},
    {"LayeredTexture", "", readLayeredTexture},
    {"Video", "", keepObject<&SceneBuild::videos>},
    {"Implementation", "", readImplementation},
    {"BindingTable", "", keepObject<&SceneBuild::bindingTables>},
    {"Deformer", "Skin", readSkin},
    {"Deformer", "Cluster", readCluster},
    {"Deformer", "BlendShape", readBlendShape},
    {"AnimationStack", "", readAnimStack},
    {"AnimationLayer", "", readAnimLayer},
    {"AnimationCurveNode", "", readAnimCurveNode},
    {"AnimationCurve", "", readAnimCurveObject},
};

qvn::Result readObject(SceneBuild& b, const Object& object)
{
    for (const ObjectKind& kind : kObjectKinds)
        if (object.element.name == kind.type && (kind.subclass.empty() || object.subclass == kind.subclass))
            return kind.read(b, object);
    return {};
}

// ---- Connections: one wiring per kind of child object ---------------------------------------

// Each connector handles the connections whose child is of its kind (and, for the kinds that
// hang below a node, whose parent is a node: parent is then not null) and says whether it
// took the connection; the first that takes it ends the search.
using Connector = bool (*)(SceneBuild&, const Connection&, Node* parent);

// The wiring of a kind whose objects hang below objects of one other kind: takes every
// connection whose child is in `children`, and wires it when its parent is in `parents`.
template <class Children, class Parents, class Wire>
bool connectBelow(const Children& children, const Parents& parents, const Connection& c, Wire wire)
{
    const auto child = children.find(c.child);
    if (child == children.end())
        return false;
    if (const auto parent = parents.find(c.parent); parent != parents.end())
        wire(child->second, parent->second);
    return true;
}

bool connectChildNode(SceneBuild& b, const Connection& c, Node* parent)
{
    const auto child = b.nodes.find(c.child);
    if (child == b.nodes.end() || !parent)
        return false;
    if (child->second != b.scene.rootNode())
        parent->addChild(child->second);
    return true;
}

bool connectMesh(SceneBuild& b, const Connection& c, Node* parent)
{
    const auto mesh = b.meshes.find(c.child);
    if (mesh == b.meshes.end() || !parent)
        return false;
    parent->mesh = mesh->second;
    parent->attributeType = AttributeType::Mesh;
    parent->attributeClass = "Mesh";
    return true;
}

// A node attribute other than a mesh names the node's attribute class.
bool connectNodeAttribute(SceneBuild& b, const Connection& c, Node* parent)
{
    const auto attr = b.attributes.find(c.child);
    if (attr == b.attributes.end() || !parent)
        return false;
    if (!parent->mesh) {
        parent->attributeType = AttributeType::Other;
        parent->attributeClass = attr->second;
    }
    return true;
}

bool connectMaterial(SceneBuild& b, const Connection& c, Node* parent)
{
    const auto material = b.materials.find(c.child);
    if (material == b.materials.end() || !parent)
        return false;
    parent->materials.push_back(material->second);
    return true;
}

// A texture feeds a material's property, wraps into a file texture or fills a layer of a
// layered texture (the first without a texture, else a new normal layer).
bool connectTexture(SceneBuild& b, const Connection& c, Node*)
{
    const auto texture = b.textures.find(c.child);
    if (texture == b.textures.end())
        return false;
    if (const auto m = b.materials.find(c.parent); m != b.materials.end())
        m->second->sources.push_back({c.property, texture->second});
    else if (const auto parentTexture = b.textures.find(c.parent);
             parentTexture != b.textures.end() && parentTexture->second->kind() == Texture::Kind::File)
        // A map around another texture (a 3ds Max gamma map, a layer's wrapper).
        parentTexture->second->sources.push_back({c.property, texture->second});
    else if (const auto layered = b.textures.find(c.parent);
             layered != b.textures.end() && layered->second->kind() == Texture::Kind::Layered) {
        auto& layersOf = static_cast<LayeredTexture*>(layered->second)->layers;
        const auto slot =
            std::find_if(layersOf.begin(), layersOf.end(), [](const auto& layer) { return layer.texture == nullptr; });
        if (slot != layersOf.end())
            slot->texture = texture->second;
        else
            layersOf.push_back({texture->second, kBlendNormal, 1.0});
    }
    return true;
}

// A video below a file texture gives it the embedded image bytes.
bool connectVideo(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.videos, b.textures, c, [&](const Object* video, Texture* texture) {
        if (texture->kind() != Texture::Kind::File)
            return;
        if (const RawBytes* content = Document::videoContent(*video)) {
            auto* file = static_cast<FileTexture*>(texture);
            file->content = content->bytes;
            file->mediaId = c.child;
        }
    });
}

bool connectImplementation(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.implementations, b.materials, c, [](Implementation* implementation, Material* material) {
        material->implementations.push_back(implementation);
    });
}

bool connectBindingTable(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.bindingTables, b.implementations, c, [](const Object* table, Implementation* implementation) {
        readBindingTable(*table, *implementation);
    });
}

bool connectSkin(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.skins, b.meshes, c, [](Skin* skin, Mesh* mesh) { mesh->skins.push_back(skin); });
}

bool connectBlendShape(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.blendShapes, b.meshes, c, [](int, Mesh* mesh) { ++mesh->blendShapeCount; });
}

bool connectCluster(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.clusters, b.skins, c,
                        [](Cluster* cluster, Skin* skin) { skin->clusters.push_back(cluster); });
}

bool connectAnimLayer(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.layers, b.stacks, c,
                        [](AnimLayer* layer, AnimStack* stack) { stack->layers.push_back(layer); });
}

// A curve node joins its layer, or animates the property of the first node it is connected to.
bool connectAnimCurveNode(SceneBuild& b, const Connection& c, Node* parent)
{
    const auto curveNode = b.curveNodes.find(c.child);
    if (curveNode == b.curveNodes.end())
        return false;
    if (const auto l = b.layers.find(c.parent); l != b.layers.end()) {
        l->second->curveNodes.push_back(curveNode->second);
        curveNode->second->layer = l->second;
    } else if (parent && !curveNode->second->target) {
        curveNode->second->target = parent;
        curveNode->second->property = c.property;
        parent->curveNodes.push_back(curveNode->second);
    }
    return true;
}

// A curve drives the channel of its curve node that the connection's property names.
bool connectAnimCurve(SceneBuild& b, const Connection& c, Node*)
{
    return connectBelow(b.curves, b.curveNodes, c, [&](AnimCurve* curve, AnimCurveNode* curveNode) {
        for (AnimChannel& channel : curveNode->channels)
            if (channel.name == c.property)
                channel.curve = curve;
    });
}

// In the order the kinds are tried: an id read as two kinds is wired as the first.
constexpr Connector kConnectors[] = {
    connectChildNode,      // a node below a node
    connectMesh,           // below a node
    connectNodeAttribute,  // below a node
    connectMaterial,       // below a node
    connectTexture,        // below a material or a texture
    connectVideo,          // below a file texture
    connectImplementation, // below a material
    connectBindingTable,   // below an implementation
    connectSkin,           // below a mesh
    connectBlendShape,     // below a mesh
    connectCluster,        // below a skin
    connectAnimLayer,      // below an animation stack
    connectAnimCurveNode,  // below a layer or a node
    connectAnimCurve,      // below a curve node
};

void connect(SceneBuild& b, const Connection& c)
{
    const auto parentNode = b.nodes.find(c.parent);
    Node* parent = parentNode != b.nodes.end() ? parentNode->second : nullptr;
    for (const Connector connector : kConnectors)
        if (connector(b, c, parent))
            break;
    // A node below a cluster is the cluster's link (bone), whatever else the node is wired to.
    if (const auto link = b.nodes.find(c.child); link != b.nodes.end())
        if (const auto cluster = b.clusters.find(c.parent); cluster != b.clusters.end())
            cluster->second->link = link->second;
}

} // namespace

qvn::Result sceneFromDocument(const Document& document, Scene& scene)
{
    Document copy = document;
    return sceneFromDocument(std::move(copy), scene);
}

qvn::Result sceneFromDocument(Document&& document, Scene& scene)
{
    readGlobalSettings(document, scene);
    scene.unreadableConnections = document.unreadableConnections;
    scene.missingObjects = document.missingObjects();
    SceneBuild build(document, scene);
    build.nodes[kSceneRootId] = scene.rootNode();
    for (const Object& object : document.objects()) {
        scene.reserveId(object.id);
        if (const qvn::Result read = readObject(build, object); !read.ok())
            return read;
    }
    for (const Connection& c : document.connections()) {
        if (!document.findObject(c.child) || (c.parent != kSceneRootId && !document.findObject(c.parent)))
            ++scene.unresolvedConnections;
        if (!c.fromProperty())
            connect(build, c);
    }
    if (scene.animStackCount() > 0)
        scene.setCurrentAnimationStack(scene.animStack(0));
    return {};
}

bool Importer::initialize(const std::string& path, int, IOSettings*)
{
    path_ = path;
    isFbx_ = false;
    version_ = 0;
    std::string error;
    std::FILE* file = openInputFile(path, error);
    if (!file) {
        status_ = error;
        return false;
    }
    std::vector<std::uint8_t> head(4096);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    isFbx_ = hasBinaryHeader(head) || looksLikeAsciiFbx(head);
    if (hasBinaryHeader(head))
        version_ = binaryHeaderVersion(head);
    else if (isFbx_)
        version_ = asciiCommentVersion(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
    status_.clear();
    return true;
}

void Importer::fileVersion(int& major, int& minor, int& revision) const
{
    major = static_cast<int>(version_ / 1000);
    minor = static_cast<int>(version_ / 100 % 10);
    revision = static_cast<int>(version_ % 100);
}

void Importer::layerVersion(int& major, int& minor, int& revision)
{
    major = kLayerVersionMajor;
    minor = kLayerVersionMinor;
    revision = kLayerVersionRevision;
}

bool Importer::import(Scene& scene)
{
    if (path_.empty()) {
        status_ = "importer is not initialized";
        return false;
    }
    Document document;
    qvn::Result result = readDocumentFile(path_, document);
    if (result.ok()) {
        version_ = document.version;
        result = guarded([&] { return sceneFromDocument(std::move(document), scene); });
    }
    status_ = result.ok() ? std::string() : result.messageText();
    return result.ok();
}

} // namespace qvnfbx
