#pragma once

#include <memory>
#include <vector>

namespace qvnx {

class Asset;

// The process-wide list through which commands hand assets to each other: the import
// appends the asset it loaded, the compaction its result, and the other commands work on
// the last element (the top asset). Written only on the main thread between commands.
extern std::vector<std::shared_ptr<Asset>> assetStack;

// Releases every asset of the stack, last one first. Called at the end of every run.
void clearAssetStack();

} // namespace qvnx
