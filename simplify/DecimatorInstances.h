#pragma once

#include "simplify/Decimator.h"

#include <functional>
#include <type_traits>

namespace qvn {

// The four instances runDecimator dispatches to. Every entry starts as the instance itself;
// tests replace entries to watch the dispatch and put the previous table back afterwards.
struct DecimatorInstances {
    std::function<std::remove_pointer_t<decltype(&decimateNoAttributes)>> noAttributes = &decimateNoAttributes;
    std::function<std::remove_pointer_t<decltype(&decimateWithUvs)>> withUvs = &decimateWithUvs;
    std::function<std::remove_pointer_t<decltype(&decimateWithNormals)>> withNormals = &decimateWithNormals;
    std::function<std::remove_pointer_t<decltype(&decimateWithUvsAndNormals)>> withUvsAndNormals =
        &decimateWithUvsAndNormals;
};

DecimatorInstances& decimatorInstances();

} // namespace qvn
