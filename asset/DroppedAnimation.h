#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvnx {

class Asset;

// The parts of an asset's animation data that a road can leave out.
struct AnimationDataParts {
    bool animations = true;
    bool skins = true;
    bool morphTargets = true;
};

// "1 skin", "2 skins": the count and the noun in its number.
std::string countedNoun(std::uint64_t count, const char* one, const char* many);
// "a", "a and b", "a, b and c" (empty for no item).
std::string joinWithAnd(const std::vector<std::string>& items);

// Says once, on the warning stream, which of the asked-for parts the asset holds and the road
// leaves out, as in "Dropped 2 animations and 1 skin: <reason>."; nothing when it holds none.
void warnDroppedAnimationData(const Asset& asset, AnimationDataParts parts, const std::string& reason);

} // namespace qvnx
