#include "app/AssetStack.h"

#include "asset/Asset.h"

namespace qvnx {

std::vector<std::shared_ptr<Asset>> assetStack;

void clearAssetStack()
{
    while (!assetStack.empty())
        assetStack.pop_back();
}

} // namespace qvnx
