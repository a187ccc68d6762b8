#pragma once

// A scene and the manager that owns every object: nodes under one root, meshes, materials,
// textures, implementations, skins and animation, the scene information and the global
// settings.

#include "formats/fbx/sdk/FbxAnimation.h"
#include "formats/fbx/sdk/FbxAxisSystem.h"
#include "formats/fbx/sdk/FbxMaterial.h"
#include "formats/fbx/sdk/FbxMesh.h"
#include "formats/fbx/sdk/FbxNode.h"
#include "formats/fbx/sdk/FbxSkin.h"
#include "formats/fbx/sdk/FbxSystemUnit.h"
#include "formats/fbx/sdk/FbxTexture.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvnfbx {

class Manager;

struct SceneInfo {
    std::string applicationName;    // "LastSaved|ApplicationName"
    std::string applicationVersion; // "LastSaved|ApplicationVersion"
};

struct GlobalSettings {
    AxisSystem axisSystem;
    SystemUnit systemUnit;
    int timeMode = 0;
    double customFrameRate = -1;

    double framesPerSecond() const { return framesPerSecondOf(timeMode, customFrameRate); }
};

class Scene {
public:
    explicit Scene(std::string name = "scene");

    std::string name;
    SceneInfo info;
    GlobalSettings globalSettings;
    // Connections of the file read into the scene that name an object the file does not hold
    // (the scene root aside): what they would have placed is missing from the scene.
    std::size_t unresolvedConnections = 0;
    // Connection records of the file that could not be read, each a text saying which and why:
    // the links they held are missing from the scene.
    std::vector<std::string> unreadableConnections;
    // Object types of which the file holds fewer objects than its Definitions count, each a
    // text with both numbers.
    std::vector<std::string> missingObjects;
    // What reading the meshes passed over, each a text naming the mesh and the element record
    // (a layer naming a record the geometry lacks, a record no layer names, a second record of
    // one type and index, a direct array of broken entries, vertex colours).
    std::vector<std::string> meshReadWarnings;

    Node* rootNode() { return root_; }
    const Node* rootNode() const { return root_; }
    // Every node, the root first, in creation order.
    const std::vector<Node*>& nodes() const { return nodeList_; }

    // New objects with fresh ids, owned by the scene.
    Node* createNode(std::string nodeName);
    Mesh* createMesh(std::string meshName);
    Material* createMaterial(std::string materialName, Material::Kind kind);
    FileTexture* createFileTexture(std::string textureName);
    LayeredTexture* createLayeredTexture(std::string textureName);
    Implementation* createImplementation(std::string implementationName);
    Skin* createSkin(std::string skinName);
    Cluster* createCluster(std::string clusterName);
    AnimStack* createAnimStack(std::string stackName);
    AnimLayer* createAnimLayer(AnimStack& stack, std::string layerName);
    AnimCurveNode* createCurveNode(AnimLayer& layer, Node& target, const std::string& property);
    AnimCurve* createCurve(std::string curveName);

    // Replaces the mesh of every node that uses it (the triangulator's replacement).
    void replaceMesh(Mesh* old, std::unique_ptr<Mesh> replacement);

    const std::vector<std::unique_ptr<Mesh>>& meshes() const { return meshes_; }
    const std::vector<std::unique_ptr<Material>>& materials() const { return materials_; }
    const std::vector<std::unique_ptr<Texture>>& textures() const { return textures_; }
    const std::vector<std::unique_ptr<Implementation>>& implementations() const { return implementations_; }
    const std::vector<std::unique_ptr<Skin>>& skins() const { return skins_; }
    const std::vector<std::unique_ptr<Cluster>>& clusters() const { return clusters_; }
    const std::vector<std::unique_ptr<AnimCurve>>& curves() const { return curves_; }
    const std::vector<std::unique_ptr<AnimCurveNode>>& curveNodes() const { return curveNodes_; }
    const std::vector<std::unique_ptr<AnimLayer>>& animLayers() const { return layers_; }

    int animStackCount() const { return static_cast<int>(stacks_.size()); }
    AnimStack* animStack(int i) const;
    AnimStack* currentAnimationStack() const { return current_; }
    void setCurrentAnimationStack(AnimStack* stack) { current_ = stack; }

    // Next free id; ids read from a file are kept and the counter moves past them. A file may
    // use the largest id; the counter then stays there instead of overflowing (ids the scene
    // makes itself are overwritten by the file's while a file is read).
    std::int64_t allocateId() { return nextId_ < kLargestId ? nextId_++ : nextId_; }
    void reserveId(std::int64_t id)
    {
        if (id >= nextId_)
            nextId_ = id < kLargestId ? id + 1 : kLargestId;
    }

private:
    Node* root_ = nullptr;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<Node*> nodeList_;
    std::vector<std::unique_ptr<Mesh>> meshes_;
    std::vector<std::unique_ptr<Material>> materials_;
    std::vector<std::unique_ptr<Texture>> textures_;
    std::vector<std::unique_ptr<Implementation>> implementations_;
    std::vector<std::unique_ptr<Skin>> skins_;
    std::vector<std::unique_ptr<Cluster>> clusters_;
    std::vector<std::unique_ptr<AnimStack>> stacks_;
    std::vector<std::unique_ptr<AnimLayer>> layers_;
    std::vector<std::unique_ptr<AnimCurveNode>> curveNodes_;
    std::vector<std::unique_ptr<AnimCurve>> curves_;
    AnimStack* current_ = nullptr;
    static constexpr std::int64_t kLargestId = std::numeric_limits<std::int64_t>::max();
    std::int64_t nextId_ = 1000000;
};

// The import and export settings: named "IOSRoot", with bool settings by full name.
class IOSettings {
public:
    explicit IOSettings(std::string settingsName = "IOSRoot") : name(std::move(settingsName)) {}
    std::string name;
    bool boolValue(const std::string& key, bool fallback = false) const;
    void setBool(const std::string& key, bool value) { bools_[key] = value; }

private:
    std::map<std::string, bool> bools_;
};

inline constexpr const char* kEmbeddedSetting = "Export|AdvOptGrp|Fbx|EMBEDDED";

// Owns scenes and settings and destroys them all at once.
class Manager {
public:
    Scene* createScene(std::string sceneName = "scene");
    IOSettings* createIOSettings(std::string settingsName = "IOSRoot");
    void setIOSettings(IOSettings* settings) { settings_ = settings; }
    IOSettings* ioSettings() const { return settings_; }

private:
    std::vector<std::unique_ptr<Scene>> scenes_;
    std::vector<std::unique_ptr<IOSettings>> allSettings_;
    IOSettings* settings_ = nullptr;
};

} // namespace qvnfbx
