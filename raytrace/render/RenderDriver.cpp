#include "raytrace/render/RenderDriver.h"

#include "asset/Asset.h"
#include "asset/Measurements.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/SpecularGlossiness.h"
#include "material/TextureCloneCache.h"
#include "raytrace/RayCasterTable.h"
#include "raytrace/render/RayCastImage.h"
#include "raytrace/render/ShadingModel.h"
#include "settings/RootSettings.h"

#include <cmath>
#include <set>

namespace qvn {

namespace {

constexpr double kBuiltInEnvironmentFactor = 1.5;
constexpr double kLevelsWithoutEnvironment = 8.0;

// The UV set of the first normal texture among the materials the mesh uses.
std::int64_t normalTextureUvSet(qvnx::Asset& asset, const qvnx::Mesh& mesh)
{
    std::vector<std::int32_t> used;
    mesh.collectMaterialIndices(used);
    const std::set<std::int32_t> ordered(used.begin(), used.end());
    for (std::int32_t index : ordered) {
        if (index < 0 || std::size_t(index) >= asset.materialGroups.size())
            continue;
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(asset.materialGroups[index]);
        if (!material)
            continue;
        std::shared_ptr<qvnmat::TextureInstance> texture = material->getTextureInstance(qvnmat::TSNormal);
        if (!texture)
            texture = material->getTextureInstance(qvnmat::ClearcoatNormal);
        if (texture)
            return texture->getEffectiveTexCoord();
    }
    return -1;
}

void generateMissingAttributes(qvnx::Asset& asset, RenderParameters& params)
{
    params.generatedAttributes.resize(asset.meshes.size());
    for (std::size_t i = 0; i < asset.meshes.size(); ++i) {
        qvnx::Mesh* mesh = asset.meshes[i].get();
        if (!mesh)
            continue;
        if (mesh->normals.size() == 0 || mesh->normalIndices.size() == 0) {
            mesh->ensureNormals();
            params.generatedAttributes[i].normals = 1;
        }
        if (mesh->tangents.size() == 0 || mesh->bitangents.size() == 0 || mesh->tangentIndices.size() == 0) {
            const std::int64_t set = normalTextureUvSet(asset, *mesh);
            if (set >= 0) {
                mesh->generateTangents(std::size_t(set));
                params.generatedAttributes[i].tangents = 1;
            }
        }
    }
}

// Gives every material group a glTF metallic-roughness variant to shade, saving the group
// first so that restoreAfterRender can put it back.
void prepareMaterialGroups(qvnx::Asset& asset, RenderParameters& params)
{
    params.savedMaterialGroups.assign(asset.materialGroups.size(), nullptr);
    qvnmat::TextureCloneCache cache;
    for (std::size_t i = 0; i < asset.materialGroups.size(); ++i) {
        const std::shared_ptr<qvnmat::MaterialGroup>& group = asset.materialGroups[i];
        if (!group)
            continue;
        if (group->getMaterialsOfKind(qvnmat::GLTFKind).empty() && group->getMaterialsOfKind(qvnmat::VRMKind).empty()) {
            params.savedMaterialGroups[i] = group->clone();
            if (const std::shared_ptr<qvnmat::IMaterial> active = group->getActiveMaterial()) {
                if (std::shared_ptr<qvnmat::IMaterial> converted = active->convertTo(qvnmat::GLTFKind, cache)) {
                    group->addMaterial(converted);
                    group->selectKind(qvnmat::GLTFKind);
                }
            }
        }
        const std::shared_ptr<qvnmat::GLTFMaterial> gltf = group->getGLTFMaterial();
        if (gltf && !gltf->usesMetallicRoughness() && gltf->usesSpecularGlossiness()) {
            if (!params.savedMaterialGroups[i])
                params.savedMaterialGroups[i] = group->clone();
            (void)qvnmat::convertSpecularGlossinessToMetalRoughness(*gltf, true);
        }
    }
}

void fillLightSlots(const qvnx::Asset& asset, RenderCamera& camera)
{
    std::vector<qvnx::WorldLight> placed;
    asset.collectLightPlacements(placed);
    std::size_t slot = 0;
    for (const qvnx::WorldLight& world : placed) {
        if (slot == kRenderLightSlots)
            break;
        if (world.light < 0 || std::size_t(world.light) >= asset.lights.size())
            continue;
        const qvnx::Light& light = asset.lights[std::size_t(world.light)];
        RenderLight& out = camera.lights[slot++];
        out.position = {world.position[0], world.position[1], world.position[2]};
        out.direction = {world.direction[0], world.direction[1], world.direction[2]};
        out.colour = light.color;
        out.intensity = light.intensity;
        out.range = light.range;
        out.innerConeAngle = light.innerConeAngle;
        out.outerConeAngle = light.outerConeAngle;
        out.type = light.type == 0 ? 1 : light.type == 1 ? 2 : 3;
    }
}

void addGroundPlane(qvnx::Asset& asset, RenderParameters& params)
{
    addGroundPlaneMaterial(params.materials);
    const Vec3& lo = params.boundingBox.min;
    const Vec3& hi = params.boundingBox.max;
    const double dx = hi[0] - lo[0], dz = hi[2] - lo[2];
    const double y = lo[1] + (hi[1] - lo[1]) * 0.0001;
    const double x0 = lo[0] - 0.05 * dx, x1 = hi[0] + 0.05 * dx;
    const double z0 = lo[2] - 0.05 * dz, z1 = hi[2] + 0.05 * dz;
    auto plane = std::make_shared<qvnx::Mesh>();
    plane->positions = std::make_shared<DoubleVector>();
    for (double v : {x0, y, z0, x0, y, z1, x1, y, z1, x1, y, z0})
        plane->positions->pushBack(v);
    for (std::uint32_t i : {0u, 1u, 3u, 1u, 2u, 3u}) {
        plane->positionIndices.pushBack(i);
        plane->normalIndices.pushBack(i);
    }
    for (int k = 0; k < 4; ++k)
        for (double v : {0.0, 1.0, 0.0})
            plane->normals.pushBack(v);
    plane->materialIndex = std::int32_t(asset.materialGroups.size());
    qvnx::MeshPlacement placement;
    placement.meshIndex = std::int32_t(params.meshEntries.size());
    placement.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    params.instances.pushBack(placement);
    qvnx::MeshAttributeView view;
    plane->fillAttributeView(view);
    params.meshEntries.pushBack(view);
    params.groundPlane = plane;
}

int backgroundFillMode(qvnx::settings::ERenderBackground background)
{
    using qvnx::settings::ERenderBackground;
    switch (background) {
    case ERenderBackground::kBlack: return 1;
    case ERenderBackground::kGradientGray: return 3;
    case ERenderBackground::kTransparent: return 0;
    default: return 2;
    }
}

// Loads the configured environment file into the camera and sets the environment factor.
void prepareEnvironment(RenderCamera& camera, double intensity)
{
    const std::string& path = qvnx::settings::systemSettings().IBLFilePath.value;
    double factor = kBuiltInEnvironmentFactor;
    if (!path.empty()) {
        if (loadEnvFile(camera.environment, path))
            factor = 1.0;
        else
            logWarning(1) << "Could not load IBL .env file. Using default IBL map" << std::endl;
    }
    camera.environmentIntensity = factor * intensity;
}

} // namespace

RenderParameters::~RenderParameters() { camera.environment.releaseFaces(); }

std::int32_t rendererShadingCode(std::int32_t shadingMode)
{
    static constexpr std::array<std::int32_t, 18> kCodes{3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    if (shadingMode < 0 || std::size_t(shadingMode) >= kCodes.size())
        return kShadePbr;
    return kCodes[std::size_t(shadingMode)];
}

void makeRenderParameters(RenderParameters& params)
{
    const qvnx::settings::SRenderer& settings = qvnx::settings::rendererSettings();
    params.width = settings.imageWidth.value;
    params.height = settings.imageHeight.value;
    params.shadingCode = rendererShadingCode(std::int32_t(settings.shadingMode.value));
}

void buildRenderScene(qvnx::Asset& asset, std::int32_t shadingCode, bool dropShadow, RenderParameters& params)
{
    const bool groundPlane = shadingCode == kShadePbr && dropShadow;
    if (shadingCode == kShadeDiffuse || shadingCode == kShadePbr || shadingCode == kShadeNormals)
        generateMissingAttributes(asset, params);
    prepareMaterialGroups(asset, params);
    asset.collectRenderInstances(params.meshEntries, params.instances, {}, -1);
    asset.buildRenderMaterialTable(params.materials);
    qvnx::BoundingBox box;
    asset.computeBoundingBox(box);
    params.boundingBox = {{box.minX, box.minY, box.minZ}, {box.maxX, box.maxY, box.maxZ}};
    fillLightSlots(asset, params.camera);
    if (groundPlane)
        addGroundPlane(asset, params);
}

void addGroundPlaneMaterial(qvnx::RenderMaterialTable& table)
{
    qvnx::RenderSlotEntry neutral;
    neutral.value = qvnmat::MaterialValue{0.0, 0.0, 0.0, 0.0};
    for (qvnx::RecordVector168& list : table.slotEntries)
        if (!list.empty())
            list.pushBack(neutral);
    table.doubleSided.pushBack(qvnx::DoubleSidedEntry{true, 1});
}

void applyVignette(qvnmat::Image& image)
{
    if (image.width < 5 || image.height < 5)
        return;
    if (image.pixelType != qvnmat::RGBA32F && image.pixelType != qvnmat::RGB32F)
        return;
    const float cx = float(image.width) / 2.0f, cy = float(image.height) / 2.0f;
    const float radius = std::sqrt(cx * cx + cy * cy);
    for (std::uint64_t i = 0; i < image.height; ++i)
        for (std::uint64_t j = 0; j < image.width; ++j) {
            const float dx = cx - float(j), dy = cy - float(i);
            const float ratio = std::sqrt(dx * dx + dy * dy) / radius;
            const float weight = std::abs(ratio * ratio * ratio);
            const std::uint64_t index = i * image.width + j;
            std::array<double, 4> pixel = image.getPixel(index);
            for (std::size_t c = 0; c < 3; ++c) {
                const float value = float(pixel[c]);
                pixel[c] = double(value + (0.8f - value) * weight);
            }
            image.setPlainPixel(pixel, index);
        }
}

Result renderAssetImages(RenderParameters& params, qvnx::ProgressListener* listener)
{
    using qvnx::settings::ERenderBackground;
    const qvnx::settings::SRenderer& settings = qvnx::settings::rendererSettings();
    RenderCamera& camera = params.camera;
    camera.lineWidth = 1.0;
    camera.sampleCount = settings.sampleCount.value;
    const bool headlight =
        camera.lights[0].type == 0 && (params.shadingCode != kShadePbr || settings.disableEnvMap.value);
    if (headlight)
        camera.lights[0].type = 1;
    camera.toneMapNeutral = settings.toneMapper.value == qvnx::settings::ETonemapper::kPbrNeutral;
    camera.useEnvironment = settings.disableEnvMap.value ? 0 : 1;

    qvnmat::Image image;
    image.width = std::uint64_t(std::max(params.width, 0));
    image.height = std::uint64_t(std::max(params.height, 0));
    image.pixelType = qvnmat::RGBA32F;
    image.rowOrder = 0;
    if (!image.allocatePixels())
        return Result(4, "Unable to allocate the rendered image.");
    qvnmat::Image::clearFloat(image.width, image.height, image, 0);

    prepareEnvironment(camera, settings.IBLIntensity.value);
    const ERenderBackground background = settings.background.value;
    camera.lineColour = {0.2, 0.2, 0.2, 1.0};
    if (background == ERenderBackground::kBlack)
        camera.lineColour = {0.8, 0.8, 0.8, 1.0};
    if (background == ERenderBackground::kIbl) {
        const double levels =
            camera.environment.levelCount > 0 ? double(camera.environment.levelCount) : kLevelsWithoutEnvironment;
        camera.backgroundLevel = levels * settings.IBLBackgroundBlur.value;
    }
    const int fillMode = backgroundFillMode(background);

    std::uint32_t handle = raytrace::kInvalidIndex;
    const Result created = raytrace::createRayCaster(params.meshEntries, params.instances, handle);
    if (created.code() != 0) {
        raytrace::releaseRayCaster(handle);
        camera.environment.releaseFaces();
        return created;
    }
    if (listener)
        listener->begin(0.0, 100.0, "Rendering");
    const RenderTarget target{&image, params.shadingCode, settings.showBackFaces.value ? 2 : 0};
    const std::size_t viewCount = params.views.size();
    for (std::size_t i = 0; i < viewCount; ++i) {
        const RenderView& view = params.views[i];
        camera.eye = view.eye;
        camera.viewDirection = view.viewDirection;
        camera.up = view.up;
        if (headlight)
            camera.lights[0].direction = view.viewDirection;
        qvnmat::Image::clearFloat(image.width, image.height, image, fillMode);
        RenderProgress progress;
        if (viewCount == 1 && listener)
            progress = [listener](double percent) { listener->progress(percent); };
        const Result rendered = renderWithRayCaster(handle, params.materials, target, camera, progress);
        if (rendered.code() != 0) {
            raytrace::releaseRayCaster(handle);
            camera.environment.releaseFaces();
            return rendered;
        }
        if (background == ERenderBackground::kVignette)
            applyVignette(image);
        const qvnx::image::TextureTarget file{view.encoding, 0, view.fileName};
        if (!qvnx::image::writeImageFile(params.outputFolder, image, file, qvnx::image::TextureExportOptions{},
                                         nullptr)) {
            raytrace::releaseRayCaster(handle);
            camera.environment.releaseFaces();
            return Result(4, "Writing rendered image failed.");
        }
        if (viewCount >= 2 && listener)
            listener->progress(double(i) / double(viewCount) * 100.0);
    }
    if (listener)
        listener->finish();
    raytrace::releaseRayCaster(handle);
    camera.environment.releaseFaces();
    return Result();
}

void restoreAfterRender(qvnx::Asset& asset, RenderParameters& params)
{
    for (std::size_t i = 0; i < params.generatedAttributes.size() && i < asset.meshes.size(); ++i) {
        qvnx::Mesh* mesh = asset.meshes[i].get();
        if (!mesh)
            continue;
        if (params.generatedAttributes[i].normals)
            mesh->clearNormalsAndTangents();
        else if (params.generatedAttributes[i].tangents)
            mesh->clearTangents();
    }
    params.generatedAttributes.clear();
    for (std::size_t i = 0; i < params.savedMaterialGroups.size() && i < asset.materialGroups.size(); ++i)
        if (params.savedMaterialGroups[i])
            asset.materialGroups[i] = params.savedMaterialGroups[i];
    params.savedMaterialGroups.clear();
    params.groundPlane.reset();
}

} // namespace qvn
