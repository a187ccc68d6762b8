#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvnmat {

// The numbered material slots shared by every material kind. The numbers are stored in the
// cache file and exchanged between importers, exporters, bakers and the pipeline, so a
// number never changes its meaning. Loops over all slots run from 0 to 51.
enum AttributeSlot : std::int32_t {
    BaseColor = 0,
    Opacity = 1,
    Metallic = 2,
    Roughness = 3,
    EmissiveStrength = 4,
    Emissive = 5,
    TSNormal = 6,
    OSNormal = 7,
    NormalScale = 8,
    Occlusion = 9,
    Displacement = 10,
    HeightScale = 11,
    HeightLevel = 12,
    Diffuse = 13,
    Specular = 14,
    Glossiness = 15,
    Clearcoat = 16,
    ClearcoatRoughness = 17,
    ClearcoatNormal = 18,
    ClearcoatNormalScale = 19,
    Transmission = 20,
    SheenColor = 21,
    SheenRoughness = 22,
    SheenOpacity = 23,
    SpecularValue = 24,
    SpecularColor = 25,
    Thickness = 26,
    ThicknessScale = 27,
    ThinWalled = 28,
    AttenuationDistance = 29,
    AttenuationColor = 30,
    IOR = 31,
    Iridescence = 32,
    IridescenceIOR = 33,
    IridescenceThickness = 34,
    IridescenceThicknessMin = 35,
    IridescenceThicknessMax = 36,
    CombineNormalAndHeight = 37,
    AnisotropyLevel = 38,
    AnisotropyAngle = 39,
    Dispersion = 40,
    Scatter = 41,
    ScatteringColor = 42,
    ScatteringDistance = 43,
    ScatteringDistanceScale = 44,
    ScatteringRedShift = 45,
    ScatteringRayleigh = 46,
    ClearcoatColor = 47,
    CoatIOR = 48,
    CoatSpecularLevel = 49,
    Unlit = 50,
    DoubleSided = 51,
    SlotEnd = 52, // counts the slots; never stored in a material
};

// Four doubles held by value. Colour slots: linear red, green, blue, alpha; scalar slots:
// the value in component 0; boolean slots: 1.0 or 0.0.
struct MaterialValue {
    std::array<double, 4> components{0.0, 0.0, 0.0, 0.0};

    constexpr MaterialValue() = default;
    constexpr MaterialValue(double c0, double c1, double c2, double c3) : components{c0, c1, c2, c3} {}
    // (v, v, v, v)
    static constexpr MaterialValue all(double v) { return MaterialValue(v, v, v, v); }

    constexpr double& operator[](std::size_t i) { return components[i]; }
    constexpr const double& operator[](std::size_t i) const { return components[i]; }
    const double* data() const { return components.data(); }
    double* data() { return components.data(); }

    // Exact comparison of all four components (a NaN never compares equal).
    bool operator==(const MaterialValue& other) const = default;
};

// True for the colour slots 0, 5, 13, 21, 25, 30, 42 and 47; false for any other number.
bool isColorSlot(AttributeSlot slot);

// Component count of the base rule: 3 for the colour-like slots, 1 for the other slots,
// 0 for SlotEnd and any number outside 0 to 51.
int baseComponentCount(AttributeSlot slot);

// Per-kind defaults of the slots (zeros outside 0 to 51). The glTF table is also the VRM
// kind's.
MaterialValue baseDefaultValue(AttributeSlot slot);
MaterialValue gltfDefaultValue(AttributeSlot slot);
MaterialValue adobeDefaultValue(AttributeSlot slot);

// The factor that multiplies a texture on a slot without a value, for the glTF and VRM
// kinds: (1, 1, 1, 1) for Emissive and the three normal slots, the glTF default otherwise.
MaterialValue gltfDefaultFactorWhenTextured(AttributeSlot slot);

} // namespace qvnmat
