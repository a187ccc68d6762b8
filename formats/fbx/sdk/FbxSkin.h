#pragma once

// Skin deformers: clusters that bind control points with weights to a link node.

#include "formats/fbx/sdk/FbxMatrix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvnfbx {

class Node;

enum class LinkMode { Normalize = 0, Additive = 1, TotalOne = 2 };

struct Cluster {
    std::int64_t id = 0;
    std::string name;
    LinkMode linkMode = LinkMode::Normalize;
    Node* link = nullptr;
    Matrix transform;     // "Transform": the mesh at binding time
    Matrix transformLink; // "TransformLink": the link node at binding time
    std::vector<int> indices;
    std::vector<double> weights;
};

class Skin {
public:
    std::int64_t id = 0;
    std::string name;
    std::vector<Cluster*> clusters;

    int clusterCount() const { return static_cast<int>(clusters.size()); }
};

} // namespace qvnfbx
