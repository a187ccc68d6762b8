#pragma once

// Installs the pipeline's implementations behind the interfaces through which the asset
// model reaches it: mesh splitting and merging (asset/MeshSplitting.h) and world-triangle
// collection (asset/WorldTriangles.h), and the script engine of the naming scripts
// (material/ScriptEngine.h). main calls it once before the first command; tests
// of the split, the merge and the bakers call it in their fixtures.

namespace qvnx::ops {

void installPipelineServices();

} // namespace qvnx::ops
