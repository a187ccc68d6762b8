#pragma once

// The axis system of a scene: up axis with sign, front-axis parity with sign, handedness.

namespace qvnfbx {

class Scene;
class Matrix;

struct AxisSystem {
    int upAxis = 2;         // 1 X, 2 Y, 3 Z
    int upSign = 1;         // 1 or -1
    bool frontEven = false; // parity of the front axis among the two others
    int frontSign = 1;
    bool leftHanded = false; // coordinate system 0 right-handed, 1 left-handed

    bool operator==(const AxisSystem&) const = default;

    static AxisSystem mayaZUp();
    static AxisSystem mayaYUp();
    static AxisSystem max();
    static AxisSystem motionBuilder();
    static AxisSystem openGl();
    static AxisSystem directX();
    static AxisSystem lightwave();
    // The seven above by index 0 to 6; the default system otherwise.
    static AxisSystem predefined(int index);

    // From the GlobalSettings axes (0-based: UpAxis 0..2, FrontAxis, CoordAxis with signs);
    // the default system when they do not make one.
    static AxisSystem fromGlobalSettings(int upAxis, int upAxisSign, int frontAxis, int frontAxisSign, int coordAxis,
                                         int coordAxisSign);
    // 0-based axis numbers and signs for GlobalSettings.
    int frontAxisIndex() const;
    int coordAxisIndex() const;
    int coordAxisSign() const;

    // The change of basis from this system to another, for row vectors.
    Matrix conversionTo(const AxisSystem& target) const;

    // Converts a scene in this system (the scene's own settings are read) to the target: the
    // root's children get the change of basis, then the scene's settings are the target's.
    // Nothing changes when the systems are equal.
    static void convertScene(Scene& scene, const AxisSystem& target);
};

} // namespace qvnfbx
