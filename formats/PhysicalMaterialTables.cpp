#include "formats/PhysicalMaterialTables.h"

namespace qvnx {

// Initialised in the order listed; the maps keep their keys ordered.
const std::map<int, std::string> physicalMaterialValueProperties = {
    {2, "metalness"},        {3, "roughness"},     {16, "coating"},   {17, "coat_roughness"},
    {22, "sheen_roughness"}, {20, "transparency"}, {31, "trans_ior"},
};

const std::map<int, std::string> physicalMaterialColorProperties = {
    {0, "base_color"}, {5, "emit_color"}, {21, "sheen_color"}, {30, "trans_color"}, {25, "refl_color"},
};

const std::map<int, std::string> physicalMaterialMapProperties = {
    {0, "base_color_map"},   {1, "cutout_map"},       {2, "metalness_map"},     {3, "roughness_map"},
    {5, "emit_color_map"},   {6, "bump_map"},         {16, "coat_map"},         {17, "coat_rough_map"},
    {21, "sheen_color_map"}, {22, "sheen_rough_map"}, {20, "transparency_map"}, {25, "refl_color_map"},
    {9, "diff_rough_map"},
};

// Kept as listed, including the pairs that do not map a slot to itself (9 to 7, 16 to 17 and
// the ones after it).
const std::map<int, int> physicalMaterialMapSlots = {
    {0, 0}, {1, 1}, {2, 2}, {3, 3}, {9, 7}, {5, 5}, {6, 6}, {16, 17}, {17, 18}, {21, 22}, {22, 23}, {20, 21}, {25, 26},
};

} // namespace qvnx
