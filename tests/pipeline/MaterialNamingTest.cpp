// The material naming step of the compaction: the mesh nodes grouped by parent.
#include "PipelineTestSupport.h"

#include "pipeline/MaterialNaming.h"

#include <gtest/gtest.h>

using qvnx::Asset;
using qvnx::Mesh;
using qvnx::Node;

TEST(MaterialNaming, MeshNodesAreGroupedByParent)
{
    Asset asset;
    asset.meshes = {std::make_shared<Mesh>(), std::make_shared<Mesh>()};
    asset.rootNode.mesh = 0;
    asset.rootNode.children.resize(2);
    asset.rootNode.children[0].mesh = 1;
    asset.rootNode.children[1].children.resize(1);
    asset.rootNode.children[1].children[0].mesh = 0;

    const qvnx::ops::MeshNodesByParent parents = qvnx::ops::meshNodesByParent(asset);
    Node* root = &asset.rootNode;
    Node* middle = &asset.rootNode.children[1];
    ASSERT_EQ(parents.size(), 2u);
    // The root files itself under itself when it carries a mesh.
    EXPECT_EQ(parents.at(root), (std::set<Node*>{root, &asset.rootNode.children[0]}));
    EXPECT_EQ(parents.at(middle), (std::set<Node*>{&middle->children[0]}));
}
