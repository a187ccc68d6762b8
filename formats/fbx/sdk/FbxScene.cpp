#include "formats/fbx/sdk/FbxScene.h"

#include <algorithm>

namespace qvnfbx {

Scene::Scene(std::string sceneName) : name(std::move(sceneName))
{
    root_ = createNode("RootNode");
    root_->id = 0;
}

Node* Scene::createNode(std::string nodeName)
{
    nodes_.push_back(std::make_unique<Node>());
    Node* node = nodes_.back().get();
    node->id = allocateId();
    node->name = std::move(nodeName);
    node->scene = this;
    nodeList_.push_back(node);
    return node;
}

Mesh* Scene::createMesh(std::string meshName)
{
    meshes_.push_back(std::make_unique<Mesh>());
    meshes_.back()->id = allocateId();
    meshes_.back()->name = std::move(meshName);
    return meshes_.back().get();
}

Material* Scene::createMaterial(std::string materialName, Material::Kind kind)
{
    materials_.push_back(std::make_unique<Material>());
    Material* material = materials_.back().get();
    material->id = allocateId();
    material->name = std::move(materialName);
    material->kind = kind;
    material->shadingModel = kind == Material::Kind::Phong     ? "phong"
                             : kind == Material::Kind::Lambert ? "lambert"
                                                               : "unknown";
    return material;
}

FileTexture* Scene::createFileTexture(std::string textureName)
{
    auto texture = std::make_unique<FileTexture>();
    texture->id = allocateId();
    texture->name = std::move(textureName);
    FileTexture* result = texture.get();
    textures_.push_back(std::move(texture));
    return result;
}

LayeredTexture* Scene::createLayeredTexture(std::string textureName)
{
    auto texture = std::make_unique<LayeredTexture>();
    texture->id = allocateId();
    texture->name = std::move(textureName);
    LayeredTexture* result = texture.get();
    textures_.push_back(std::move(texture));
    return result;
}

Implementation* Scene::createImplementation(std::string implementationName)
{
    implementations_.push_back(std::make_unique<Implementation>());
    implementations_.back()->id = allocateId();
    implementations_.back()->name = std::move(implementationName);
    return implementations_.back().get();
}

Skin* Scene::createSkin(std::string skinName)
{
    skins_.push_back(std::make_unique<Skin>());
    skins_.back()->id = allocateId();
    skins_.back()->name = std::move(skinName);
    return skins_.back().get();
}

Cluster* Scene::createCluster(std::string clusterName)
{
    clusters_.push_back(std::make_unique<Cluster>());
    clusters_.back()->id = allocateId();
    clusters_.back()->name = std::move(clusterName);
    return clusters_.back().get();
}

AnimStack* Scene::createAnimStack(std::string stackName)
{
    stacks_.push_back(std::make_unique<AnimStack>());
    stacks_.back()->id = allocateId();
    stacks_.back()->name = std::move(stackName);
    if (!current_)
        current_ = stacks_.back().get();
    return stacks_.back().get();
}

AnimLayer* Scene::createAnimLayer(AnimStack& stack, std::string layerName)
{
    layers_.push_back(std::make_unique<AnimLayer>());
    layers_.back()->id = allocateId();
    layers_.back()->name = std::move(layerName);
    stack.layers.push_back(layers_.back().get());
    return layers_.back().get();
}

AnimCurveNode* Scene::createCurveNode(AnimLayer& layer, Node& target, const std::string& property)
{
    curveNodes_.push_back(std::make_unique<AnimCurveNode>());
    AnimCurveNode* node = curveNodes_.back().get();
    node->id = allocateId();
    // One letter by fill, not by copy: gcc 12 raises a false -Wrestrict alarm on copying a short
    // literal into a new object's string.
    const char letter = property == "Lcl Translation" ? 'T' : property == "Lcl Rotation" ? 'R' : 'S';
    node->name.assign(1, letter);
    node->target = &target;
    node->property = property;
    node->layer = &layer;
    target.curveNodes.push_back(node);
    const Vector3 value = target.evaluateLclProperty(property, infiniteTime());
    node->channels = {{"d|X", value.x, nullptr}, {"d|Y", value.y, nullptr}, {"d|Z", value.z, nullptr}};
    layer.curveNodes.push_back(node);
    return node;
}

AnimCurve* Scene::createCurve(std::string curveName)
{
    curves_.push_back(std::make_unique<AnimCurve>());
    curves_.back()->id = allocateId();
    curves_.back()->name = std::move(curveName);
    return curves_.back().get();
}

AnimStack* Scene::animStack(int i) const
{
    return i >= 0 && i < animStackCount() ? stacks_[static_cast<std::size_t>(i)].get() : nullptr;
}

void Scene::replaceMesh(Mesh* old, std::unique_ptr<Mesh> replacement)
{
    const auto it = std::find_if(meshes_.begin(), meshes_.end(), [&](const auto& mesh) { return mesh.get() == old; });
    if (it == meshes_.end())
        return;
    replacement->id = old->id;
    for (Node* node : nodeList_)
        if (node->mesh == old)
            node->mesh = replacement.get();
    *it = std::move(replacement);
}

bool IOSettings::boolValue(const std::string& key, bool fallback) const
{
    const auto it = bools_.find(key);
    return it == bools_.end() ? fallback : it->second;
}

Scene* Manager::createScene(std::string sceneName)
{
    scenes_.push_back(std::make_unique<Scene>(std::move(sceneName)));
    return scenes_.back().get();
}

IOSettings* Manager::createIOSettings(std::string settingsName)
{
    allSettings_.push_back(std::make_unique<IOSettings>(std::move(settingsName)));
    allSettings_.back()->setBool(kEmbeddedSetting, false);
    return allSettings_.back().get();
}

} // namespace qvnfbx
