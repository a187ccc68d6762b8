#include "formats/fbx/sdk/FbxSystemUnit.h"

#include "formats/fbx/sdk/FbxScene.h"

#include <cmath>

namespace qvnfbx {

bool SystemUnit::operator==(const SystemUnit& other) const
{
    return std::fabs(scaleFactor - other.scaleFactor) <= 1e-6 && std::fabs(multiplier - other.multiplier) <= 1e-6;
}

double SystemUnit::conversionFactorTo(const SystemUnit& other) const
{
    const double target = other.centimetres();
    return target != 0 ? centimetres() / target : 1.0;
}

namespace {

Vector3 scaled(const Vector3& v, double f) { return {v.x * f, v.y * f, v.z * f}; }

void scaleTranslation(Matrix& m, double f) { m.setTranslation(scaled(m.translation(), f)); }

} // namespace

void SystemUnit::convertScene(Scene& scene, const SystemUnit& target, const ConversionOptions& options)
{
    const SystemUnit source = scene.globalSettings.systemUnit;
    if (source == target)
        return;
    const double f = source.conversionFactorTo(target);
    for (Node* node : scene.nodes()) {
        NodeTransformProperties& p = node->properties;
        p.translation = scaled(p.translation, f);
        p.rotationOffset = scaled(p.rotationOffset, f);
        p.rotationPivot = scaled(p.rotationPivot, f);
        p.scalingOffset = scaled(p.scalingOffset, f);
        p.scalingPivot = scaled(p.scalingPivot, f);
        p.geometricTranslation = scaled(p.geometricTranslation, f);
    }
    for (const auto& curveNode : scene.curveNodes()) {
        if (curveNode->property != "Lcl Translation")
            continue;
        for (AnimChannel& channel : curveNode->channels) {
            channel.defaultValue *= f;
            if (channel.curve)
                for (float& value : channel.curve->values)
                    value = static_cast<float>(value * f);
        }
    }
    for (const auto& mesh : scene.meshes())
        for (Vector4& point : mesh->controlPoints) {
            point.x *= f;
            point.y *= f;
            point.z *= f;
        }
    if (options.convertClusters)
        for (const auto& cluster : scene.clusters()) {
            scaleTranslation(cluster->transform, f);
            scaleTranslation(cluster->transformLink, f);
        }
    scene.globalSettings.systemUnit = target;
}

} // namespace qvnfbx
