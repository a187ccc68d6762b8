#pragma once

// Small STL files written by the tests themselves.

#include <cstdint>
#include <string>

namespace qvntest {

// A closed unit cube from (0, 0, 0) to (1, 1, 1): 12 facets as binary STL, zero normals.
inline std::string unitCubeStl()
{
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string bytes(80, '\0');
    const std::uint32_t count = 12;
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& face : faces) {
        const float normal[3] = {0, 0, 0};
        bytes.append(reinterpret_cast<const char*>(normal), 12);
        for (int corner : face)
            bytes.append(reinterpret_cast<const char*>(corners[corner]), 12);
        bytes.append(2, '\0');
    }
    return bytes;
}

} // namespace qvntest
