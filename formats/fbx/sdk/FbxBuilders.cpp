/*
 * Helpers that assemble a scene for export: mesh layer elements, nodes, material parameters,
 * shader implementations and textures. Each one creates its object through the mesh or the scene,
 * fills in its fields and, where it belongs to a node or material, links it there. Most return the
 * new object so that the caller can adjust it further. Index ranges and array sizes are not
 * checked here, so callers have to pass matching data.
 */
#include "formats/fbx/sdk/FbxBuilders.h"

#include "formats/fbx/sdk/FbxPropertyTypes.h"

#include <algorithm>

namespace qvnfbx {

// Stores shared vectors plus one index per polygon corner, so equal vectors need storing once: a
// cube can use 6 normals with 24 indices. Each index must be a valid position in `values`.
NormalElement& addCornerVectors(Mesh& mesh, CornerVectorKind kind, std::vector<Vector3> values,
                                std::vector<int> indices)
{
    NormalElement& element = kind == CornerVectorKind::Normal    ? mesh.addNormals(0)
                             : kind == CornerVectorKind::Tangent ? mesh.addTangents(0)
                                                                 : mesh.addBinormals(0);
    element.mapping = MappingMode::ByPolygonVertex;
    element.reference = ReferenceMode::IndexToDirect;
    element.direct.values = std::move(values);
    element.indices.values = std::move(indices);
    return element;
}

UvElement& addUvSet(Mesh& mesh, int i, std::vector<Vector2> values, std::vector<int> indices)
{
    UvElement& element = mesh.addUvs("uv_" + std::to_string(i), 0);
    element.mapping = MappingMode::ByPolygonVertex;
    element.reference = ReferenceMode::IndexToDirect;
    element.direct.values = std::move(values);
    element.indices.values = std::move(indices);
    return element;
}

// Uses the compact form when all polygons share a material: {2, 2, 2} becomes AllSame with the
// single index 2, while {0, 0, 1} stays ByPolygon with its three indices.
MaterialElement& addPolygonMaterials(Mesh& mesh, const std::vector<int>& perPolygon)
{
    MaterialElement& element = mesh.addMaterials(0);
    element.reference = ReferenceMode::IndexToDirect;
    // For an empty list all_of is true without calling the lambda, so perPolygon[0] is not read;
    // the list then becomes AllSame with index 0.
    const bool same = std::all_of(perPolygon.begin(), perPolygon.end(), [&](int m) { return m == perPolygon[0]; });
    if (same) {
        element.mapping = MappingMode::AllSame;
        element.indices.values = {perPolygon.empty() ? 0 : perPolygon[0]};
    } else {
        element.mapping = MappingMode::ByPolygon;
        element.indices.values = perPolygon;
    }
    return element;
}

// A null mesh makes a plain grouping node of class "Null". The order of `materials` matters,
// because the material indices of an FBX mesh select from its node's list.
Node* addNode(Scene& scene, Node& parent, std::string name, Mesh* mesh, const std::vector<Material*>& materials,
              const Vector3& translation, const Vector3& rotation, const Vector3& scaling)
{
    Node* node = scene.createNode(std::move(name));
    parent.addChild(node);
    node->mesh = mesh;
    node->attributeType = mesh ? AttributeType::Mesh : AttributeType::None;
    node->attributeClass = mesh ? "Mesh" : "Null";
    node->materials = materials;
    node->properties.translation = translation;
    node->properties.rotation = rotation;
    node->properties.scaling = scaling;
    node->properties.rotationOrder = RotationOrder::XYZ;
    return node;
}

void addAnimatableProperty(PropertyTable& table, const std::string& name, MaterialPropertyKind kind,
                           std::vector<Value> values)
{
    // The types files written by 3ds Max give the parameters of its materials and maps; a
    // compound itself carries no flags.
    static constexpr PropertyType kTypes[] = {
        PropertyType::Compound, PropertyType::KString,       PropertyType::MaxFloat,     PropertyType::MaxInteger,
        PropertyType::MaxBool,  PropertyType::ColorAndAlpha, PropertyType::MaxReference,
    };
    const unsigned flags = kind == MaterialPropertyKind::Compound ? kFlagNone : kFlagAnimatable;
    // The kind's numeric value indexes kTypes, so the table has to follow the order of
    // MaterialPropertyKind; a new kind needs an entry at the matching place.
    table.set(typedProperty(name, kTypes[static_cast<int>(kind)], flags, std::move(values)));
}

void addMaterialProperty(Material& material, const std::string& name, MaterialPropertyKind kind,
                         std::vector<Value> values)
{
    addAnimatableProperty(material.properties, name, kind, std::move(values));
}

Implementation* addImplementation(Scene& scene, Material& material, std::string name, std::string language,
                                  std::string rootBindingName, std::vector<BindingEntry> bindings)
{
    Implementation* implementation = scene.createImplementation(std::move(name));
    implementation->language = std::move(language);
    implementation->rootBindingName = std::move(rootBindingName);
    // Reads the name back from the object because the parameter has been moved from; likewise the
    // target name is copied from the field filled just above. An implementation named "Impl" gets
    // the table "Impl_table".
    implementation->bindingTableName = implementation->name + "_table";
    implementation->targetName = implementation->rootBindingName;
    implementation->bindings = std::move(bindings);
    material.implementations.push_back(implementation);
    return implementation;
}

FileTexture* addFileTexture(Scene& scene, Material& material, const std::string& property, std::string name,
                            std::string fileName, std::string uvSet)
{
    FileTexture* texture = scene.createFileTexture(std::move(name));
    // The copy has to come before the move on the next line, which gives up the contents of
    // fileName. Both fields receive the same path.
    texture->relativeFileName = fileName;
    texture->fileName = std::move(fileName);
    texture->uvSet = std::move(uvSet);
    // Ties the texture to the named material property. The entry is appended, so earlier sources
    // of the same property stay in the list.
    material.sources.push_back({property, texture});
    return texture;
}

// Connects to the material as a single source, like a file texture; the textures it combines are
// reached through `layers`, not through the material's own source list.
LayeredTexture* addLayeredTexture(Scene& scene, Material& material, const std::string& property, std::string name,
                                  std::vector<LayeredTexture::TextureLayer> layers)
{
    LayeredTexture* texture = scene.createLayeredTexture(std::move(name));
    texture->layers = std::move(layers);
    material.sources.push_back({property, texture});
    return texture;
}

} // namespace qvnfbx
