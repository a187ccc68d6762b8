#pragma once

// The system unit of a scene: its size in centimetres and a multiplier.

namespace qvnfbx {

class Scene;

struct ConversionOptions {
    bool convertRrsNodes = true;
    bool convertLimits = true;
    bool convertClusters = true;
    bool convertLightIntensity = true;        // accepted; lights are not read
    bool convertPhotometricProperties = true; // accepted; lights are not read
    bool convertCameraClipPlanes = true;      // accepted; cameras are not read
};

struct SystemUnit {
    double scaleFactor = 1; // centimetres per unit
    double multiplier = 1;

    // Both numbers within 1e-6.
    bool operator==(const SystemUnit& other) const;
    double centimetres() const { return scaleFactor * multiplier; }
    // The factor that turns lengths in this unit into lengths in the other (cm to m: 0.01).
    double conversionFactorTo(const SystemUnit& other) const;

    static SystemUnit mm() { return {0.1}; }
    static SystemUnit dm() { return {10}; }
    static SystemUnit cm() { return {1}; }
    static SystemUnit m() { return {100}; }
    static SystemUnit km() { return {100000}; }
    static SystemUnit inch() { return {2.54}; }
    static SystemUnit foot() { return {30.48}; }
    static SystemUnit mile() { return {160934.4}; }
    static SystemUnit yard() { return {91.44}; }

    // Scales the scene's lengths to the target unit: node translations (static and animated),
    // pivots and offsets, geometric translations, control points and the translations of the
    // clusters' "Transform" and "TransformLink"; then sets the scene's unit.
    static void convertScene(Scene& scene, const SystemUnit& target, const ConversionOptions& options = {});
};

} // namespace qvnfbx
