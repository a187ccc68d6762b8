#pragma once

// The configuration's naming scripts for the nodes and material groups that compaction
// creates. Each named thing gets a fresh script engine with a few read-only variables that
// describe it; the script's completion value, as text, becomes the name.

#include "pipeline/MergedMeshRecord.h"

#include <cstdint>
#include <string>

namespace qvnx::ops {

struct CompactSettings;

// The name of the node that receives a merged mesh of a flattened subtree: the record's own
// name without a flattening section or with an empty script; the script's result otherwise
// (variables node.parentName, node.isOpaque, node.meshGroupIdx and node.meshGroupSize, the
// count of the record's opacity class); the empty name after "Could not parse script: ".
std::string applyNodeNamingScript(const CompactSettings& settings, const MergedMeshRecord& record,
                                  const std::string& parentName, std::int32_t opaqueCount, std::int32_t nonOpaqueCount);

} // namespace qvnx::ops
