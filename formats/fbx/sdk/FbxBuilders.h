#pragma once

// Builders the writer uses to put a scene together: mesh elements of layer 0, nodes, material
// properties flagged animatable, implementations with their binding tables and textures. Ids
// come from the scene; the document writer adds Definitions and property templates.

#include "formats/fbx/sdk/FbxScene.h"

#include <string>
#include <vector>

namespace qvnfbx {

enum class CornerVectorKind { Normal, Tangent, Binormal };

// A per-corner element of layer 0: "ByPolygonVertex" with "IndexToDirect" references.
NormalElement& addCornerVectors(Mesh& mesh, CornerVectorKind kind, std::vector<Vector3> values,
                                std::vector<int> indices);

// UV set i of layer 0, named "uv_" + i, per corner with "IndexToDirect".
UvElement& addUvSet(Mesh& mesh, int i, std::vector<Vector2> values, std::vector<int> indices);

// The material element of layer 0: "AllSame" when every polygon has the same material,
// "ByPolygon" otherwise.
MaterialElement& addPolygonMaterials(Mesh& mesh, const std::vector<int>& perPolygon);

// A node under a parent with its mesh attribute (when given), materials and local transform;
// rotation order XYZ.
Node* addNode(Scene& scene, Node& parent, std::string name, Mesh* mesh, const std::vector<Material*>& materials,
              const Vector3& translation = {}, const Vector3& rotation = {}, const Vector3& scaling = {1, 1, 1});

enum class MaterialPropertyKind { Compound, String, Double, Int, Bool, Color, ObjectReference };

// A parameter of a 3ds Max material or map, typed as 3ds Max files type them and flagged
// animatable (a compound unflagged); a compound's children use the full name "compound|child".
void addAnimatableProperty(PropertyTable& table, const std::string& name, MaterialPropertyKind kind,
                           std::vector<Value> values = {});

// The same on a material's properties.
void addMaterialProperty(Material& material, const std::string& name, MaterialPropertyKind kind,
                         std::vector<Value> values = {});

// An implementation of a material with a binding table of target type "shader".
Implementation* addImplementation(Scene& scene, Material& material, std::string name, std::string language,
                                  std::string rootBindingName, std::vector<BindingEntry> bindings);

// A file texture connected to a material property.
FileTexture* addFileTexture(Scene& scene, Material& material, const std::string& property, std::string name,
                            std::string fileName, std::string uvSet);

// A layered texture connected to a material property, with its layers.
LayeredTexture* addLayeredTexture(Scene& scene, Material& material, const std::string& property, std::string name,
                                  std::vector<LayeredTexture::TextureLayer> layers);

} // namespace qvnfbx
