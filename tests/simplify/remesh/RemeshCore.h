#pragma once

// The one door of the remesher's white-box tests and benchmark into its private octree and
// thread pieces (simplify/remesh/detail/). Tests that only remesh an asset include
// simplify/remesh/RemeshAsset.h.

#include "simplify/remesh/detail/RemeshOctree.h"
#include "simplify/remesh/detail/RemeshThreads.h"
