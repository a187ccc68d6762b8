/*
 * Turns a specular-glossiness material into a metallic-roughness one, for a single material or for
 * a group, changing the materials in place. Roughness is made from glossiness first; base colour
 * and metallic then come from one of three paths: texel by texel when there is specular data and a
 * diffuse or specular texture, once on the plain values when there are only values, or by taking
 * over the diffuse data when there is no specular data. The first two paths share one solver,
 * which works on linear colours, so texture bytes are decoded before it and encoded after it. The
 * source slots are read throughout and removed last.
 */
#include "material/SpecularGlossiness.h"

#include "core/SettingsAccess.h"
#include "material/ImageOps.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace qvnmat {

// Works on linear colours and solves a quadratic for metallic, then mixes two base-colour
// estimates by metallic squared. Grey diffuse 0.5 with specular 0.04 gives q = 0.46 and c = 0, so
// metallic is 0 and the base colour stays 0.5. Black diffuse with white specular gives q = 0.92, c
// = -0.1536 and a root of 1, so metallic is 1 and the base colour is white. The base colour is not
// clamped here.
void solveMetallicBaseColor(const std::array<float, 3>& diffuse, const std::array<float, 3>& specular, float epsilon,
                            std::array<float, 3>& baseColor, float& metallic)
{
    constexpr float kDielectric = 0.04f;
    constexpr float kDielectricComplement = 0.96f;
    // The weights add up to 1, so a grey colour has its own component as its brightness.
    const auto perceived = [](const std::array<float, 3>& c) {
        return std::sqrt(0.299f * c[0] * c[0] + 0.587f * c[1] * c[1] + 0.114f * c[2] * c[2]);
    };
    const float pd = perceived(diffuse);
    const float ps = perceived(specular);
    // The strongest specular channel sets how much light is left for the diffuse part, k. Starting
    // the maximum at 0 keeps k from rising above 1 when the components are negative.
    const float strength = std::max({0.0f, specular[0], specular[1], specular[2]});
    const float k = 1.0f - strength;

    // metallic is the larger root of 0.04 m^2 + q m + (0.04 - ps) = 0, the blend between the
    // dielectric reflectance and the specular colour that matches the perceived brightness.
    const float c = 0.16f * (kDielectric - ps);
    const float q = k * pd / kDielectricComplement + ps - 2.0f * kDielectric;
    // Specular darker than 0.04 makes c positive, and q * q - c can then fall below 0; flooring it
    // at 0 keeps the square root from giving a NaN. The clamp on the next line handles roots
    // outside the metallic range.
    const float discriminant = std::max(q * q - c, 0.0f);
    metallic = std::clamp((std::sqrt(discriminant) - q) / (2.0f * kDielectric), 0.0f, 1.0f);

    // The base colour that would explain the diffuse colour if metallic is as solved. The divisor
    // reaches 0 at metallic 1, hence the epsilon floor.
    const float fromDiffuse = k / std::max(epsilon, kDielectricComplement * (1.0f - metallic));
    // The part of the specular colour owed to the dielectric reflectance. At metallic 0 the
    // epsilon floor makes it very large (0.04 / 1e-6 = 40000), but the blend weight is then 0 and
    // cancels it.
    const float specularOffset = kDielectric * (1.0f - metallic) / std::max(epsilon, metallic);
    const float blend = metallic * metallic;
    for (int i = 0; i < 3; ++i) {
        const float dielectricColor = fromDiffuse * diffuse[i];
        const float metalColor = std::max(specular[i], kDielectric) - specularOffset;
        baseColor[i] = dielectricColor + blend * (metalColor - dielectricColor);
    }
}

// ---- slot material members ----

void SlotMaterial::removeSpecularGlossiness()
{
    for (const AttributeSlot slot : {Diffuse, Specular, Glossiness})
        removeTexture(slot);
    for (const AttributeSlot slot : {Diffuse, Specular, Glossiness})
        removeValue(slot);
}

// Both outputs are reset first and both can end up true. A texture counts by its presence alone.
// Values are treated unevenly: a metallic-roughness value counts only when it differs from this
// kind's default, while a specular-glossiness value counts even when it equals the default.
void SlotMaterial::detectWorkflows(bool& metallicRoughness, bool& specularGlossiness) const
{
    metallicRoughness = false;
    specularGlossiness = false;
    for (const auto& [slot, instance] : textures) {
        if (slot == BaseColor || slot == Metallic || slot == Roughness)
            metallicRoughness = true;
        else if (slot == Diffuse || slot == Specular || slot == Glossiness)
            specularGlossiness = true;
    }
    for (const auto& [slot, value] : values) {
        if (slot == BaseColor || slot == Metallic || slot == Roughness)
            metallicRoughness = metallicRoughness || !equalsDefault(slot, value.data());
        else if (slot == Diffuse || slot == Specular || slot == Glossiness)
            specularGlossiness = true;
    }
}

namespace {

constexpr float kGamma = 2.2f;
constexpr float kInverseGamma = 0.45454544f;
constexpr float kEpsilon = 1e-6f;

// (v / 255)^2.2 of every byte, in single precision: the same powf the texel loop would
// call, so the table gives identical values.
struct GammaDecodeTable {
    std::array<float, 256> values{};
    GammaDecodeTable()
    {
        for (int v = 0; v < 256; ++v)
            values[v] = std::pow(static_cast<float>(v) / 255.0f, kGamma);
    }
};

const GammaDecodeTable& gammaDecodeTable()
{
    // Built on the first call; C++ makes the initialisation of a local static thread-safe, and
    // later calls only read it.
    static const GammaDecodeTable table;
    return table;
}

// trunc(x^(1/2.2) * 255) as a byte. Values outside [0, 1] (the solver's base colour can
// leave the range) are clamped; a NaN gives 0.
std::uint8_t encodeByte(float x)
{
    // Written as a negated comparison so that a NaN, which fails every comparison, also lands here
    // along with zero and negative values.
    if (!(x > 0.0f))
        return 0;
    // For example, 0.5 becomes about 0.7297 * 255 = 186.08 and is stored as 186. The upper bound
    // is tested before the cast because converting an out-of-range float to a byte is undefined.
    const float encoded = std::pow(x, kInverseGamma) * 255.0f;
    return encoded >= 255.0f ? std::uint8_t{255} : static_cast<std::uint8_t>(encoded);
}

// Drops the fourth component; the conversion carries the diffuse alpha separately as alphaFactor.
std::array<float, 3> colorOf(const MaterialValue& value)
{
    return {static_cast<float>(value[0]), static_cast<float>(value[1]), static_cast<float>(value[2])};
}

// Memory row of logical row y.
std::size_t memoryRow(const Image& image, std::size_t y)
{
    // Row order 0 counts memory rows from the opposite end: with height 4, logical row 0 is memory
    // row 3. Going through logical rows lets images with different row orders be combined texel
    // for texel.
    return image.rowOrder == 0 ? static_cast<std::size_t>(image.height) - 1 - y : y;
}

// Everything the texel loop reads; the images are decoded and the specular image has the
// size of the result.
struct TexelInputs {
    // Both image pointers are borrowed, so the caller must keep the textures alive during the
    // loop. Null means that the factor alone supplies the colour for every texel.
    const Image* diffuse = nullptr;
    const Image* specular = nullptr;
    std::array<float, 3> diffuseFactor{1.0f, 1.0f, 1.0f};
    // Empty when the material has no specular value; a specular texture is then scaled by 1.
    std::optional<std::array<float, 3>> specularFactor;
    bool hasDiffuseValue = false;
    double alphaFactor = 1.0;
};

// Fills the base-colour image (RGB8 or RGBA8) and the metallic image (R8) of the same size.
void convertTexels(const TexelInputs& in, Image& base, Image& metal)
{
    // Fetched before the parallel loop, so the worker threads only read a finished table.
    const std::array<float, 256>& decode = gammaDecodeTable().values;
    const std::size_t width = static_cast<std::size_t>(base.width);
    // Signed because older OpenMP implementations accept only signed loop indices. Each iteration
    // writes just its own row of the two results, so the rows need no locking.
    const std::int64_t height = static_cast<std::int64_t>(base.height);
    const std::size_t baseChannels = static_cast<std::size_t>(channelCountOf(base.pixelType));
    const std::size_t diffuseChannels =
        in.diffuse ? static_cast<std::size_t>(channelCountOf(in.diffuse->pixelType)) : 0;
    const std::array<float, 3> specularScale = in.specularFactor.value_or(std::array<float, 3>{1.0f, 1.0f, 1.0f});
    const std::uint8_t alphaWithoutTexture =
        static_cast<std::uint8_t>(std::trunc(std::clamp(in.alphaFactor, 0.0, 1.0) * 255.0));

#pragma omp parallel for schedule(static)
    for (std::int64_t row = 0; row < height; ++row) {
        const std::size_t y = static_cast<std::size_t>(row);
        std::uint8_t* baseRow = base.data.get() + memoryRow(base, y) * width * baseChannels;
        std::uint8_t* metalRow = metal.data.get() + memoryRow(metal, y) * width;
        const std::uint8_t* diffuseRow =
            in.diffuse ? in.diffuse->data.get() + memoryRow(*in.diffuse, y) * width * diffuseChannels : nullptr;
        // The fixed step of 3 bytes relies on the caller letting only RGB8 specular images
        // through.
        const std::uint8_t* specularRow =
            in.specular ? in.specular->data.get() + memoryRow(*in.specular, y) * width * 3 : nullptr;
        for (std::size_t x = 0; x < width; ++x) {
            std::array<float, 3> diffuse = in.diffuseFactor;
            if (diffuseRow) {
                // The factor is applied after decoding, so it acts as a linear colour and is not
                // gamma-decoded itself.
                for (int i = 0; i < 3; ++i)
                    diffuse[i] = decode[diffuseRow[x * diffuseChannels + i]] * in.diffuseFactor[i];
            }
            std::array<float, 3> specular = specularScale;
            if (specularRow) {
                for (int i = 0; i < 3; ++i)
                    specular[i] = decode[specularRow[x * 3 + i]] * specularScale[i];
            }
            std::array<float, 3> color{};
            float metallic = 0.0f;
            solveMetallicBaseColor(diffuse, specular, kEpsilon, color, metallic);
            metalRow[x] = encodeByte(metallic);
            std::uint8_t* out = baseRow + x * baseChannels;
            for (int i = 0; i < 3; ++i)
                out[i] = encodeByte(color[i]);
            // With a diffuse image the result has that image's pixel type, so four channels here
            // mean that the diffuse texel has an alpha byte at offset 3. Without a diffuse value
            // this byte is copied unchanged; with one it is scaled and truncated, for example 201
            // at factor 0.5 gives 100.5 and so 100.
            if (baseChannels == 4) {
                if (!diffuseRow)
                    out[3] = alphaWithoutTexture;
                else if (in.hasDiffuseValue)
                    out[3] = static_cast<std::uint8_t>(std::trunc(
                        std::clamp(diffuseRow[x * diffuseChannels + 3] / 255.0 * in.alphaFactor * 255.0, 0.0, 255.0)));
                else
                    out[3] = diffuseRow[x * diffuseChannels + 3];
            }
        }
    }
}

// The decoded pixels of a texture, or null without an image or pixels.
const Image* decodedPixels(const std::shared_ptr<Texture>& texture)
{
    // The returned pointer is borrowed from the texture's image and is valid only while that image
    // lives.
    if (!texture || !texture->image)
        return nullptr;
    const Image& image = texture->image->getImage();
    return image.data ? &image : nullptr;
}

const char* const kDiffuseNotRgb = "diffuse texture is not RGB(A)";
const char* const kSpecularNotRgb = "specular texture is not RGB";

} // namespace

// Does nothing and succeeds when the material has no specular-glossiness data. Failures return
// before the source slots are removed, so the diffuse, specular and glossiness data is still there
// afterwards.
qvn::Result convertSpecularGlossinessToMetalRoughness(SlotMaterial& material, bool removeSourceSlots)
{
    if (!material.usesSpecularGlossiness())
        return {};

    const std::shared_ptr<TextureInstance> diffuseInstance = material.getTextureInstance(Diffuse);
    const std::shared_ptr<Texture> diffuseTexture = material.getTexture(Diffuse);
    const std::shared_ptr<Texture> specularTexture = material.getTexture(Specular);
    // Removed before the checks; a failed conversion leaves them removed.
    for (const AttributeSlot slot : {BaseColor, Roughness, Metallic})
        material.removeValue(slot);

    // A texture whose image cannot be decoded has no pixel type to accept.
    const Image* diffusePixels = decodedPixels(diffuseTexture);
    if (diffuseTexture && (!diffusePixels || (diffusePixels->pixelType != RGB8 && diffusePixels->pixelType != RGBA8)))
        return qvn::Result::failure(kDiffuseNotRgb);
    const Image* specularPixels = decodedPixels(specularTexture);
    if (specularTexture && (!specularPixels || specularPixels->pixelType != RGB8))
        return qvn::Result::failure(kSpecularNotRgb);

    // The defaults stand for absent data: without a diffuse value the factor is white with alpha
    // 1, which leaves a diffuse texture unscaled.
    TexelInputs inputs;
    const MaterialValue* diffuseValue = material.getValue(Diffuse);
    if (diffuseValue) {
        inputs.diffuseFactor = colorOf(*diffuseValue);
        inputs.alphaFactor = (*diffuseValue)[3];
        inputs.hasDiffuseValue = true;
    }
    if (const MaterialValue* specularValue = material.getValue(Specular))
        inputs.specularFactor = colorOf(*specularValue);

    // Roughness from glossiness.
    const std::shared_ptr<TextureInstance> glossinessInstance = material.getTextureInstance(Glossiness);
    // Roughness is the complement of glossiness, hence the inversion. A glossiness texture without
    // decoded pixels is skipped and does not fail the conversion, unlike a diffuse or specular
    // one.
    if (const Image* glossinessPixels = glossinessInstance ? decodedPixels(glossinessInstance->texture) : nullptr) {
        auto inverted = std::make_shared<TextureImage>(*glossinessPixels);
        inverted->invertColorChannels();
        // Read where the glossiness was read: same UV set and transform.
        material.setTexture(Roughness, makeTextureFromImage(inverted), glossinessInstance->texCoord,
                            glossinessInstance->transform);
    }
    if (const MaterialValue* glossiness = material.getValue(Glossiness)) {
        const MaterialValue g = *glossiness;
        // Glossiness 0.7 is stored as roughness 0.3. A glossiness of 1 beside a texture is a
        // neutral factor, whereas its complement 0 would cancel the inverted texture when
        // multiplied with it, so no value is stored then.
        if (!(g[0] == 1.0 && glossinessInstance))
            material.setValue(Roughness, MaterialValue(1.0 - g[0], g[1], g[2], g[3]));
    }

    const bool hasSpecular = specularTexture || inputs.specularFactor;
    if (hasSpecular && (diffuseTexture || specularTexture)) {
        // The texel path, in the diffuse image's size and layout, else in a square of the
        // base-colour baking resolution.
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        PixelType type = RGBA8;
        if (diffusePixels) {
            width = diffusePixels->width;
            height = diffusePixels->height;
            type = diffusePixels->pixelType;
        } else {
            // The setting is raised to at least 1 so that a zero or negative number cannot give an
            // empty or huge image.
            const std::int32_t resolution =
                qvnx::settingsAccess().intParameter(qvnx::parameters::kIntBaseColorMapResolution);
            width = height = static_cast<std::uint64_t>(std::max(resolution, 1));
        }
        // Declared outside the block because specularPixels may point into this texture until the
        // texel loop has finished.
        std::shared_ptr<Texture> resized;
        if (specularPixels && (specularPixels->width != width || specularPixels->height != height)) {
            resized = resizeImage(*specularPixels, width, height);
            specularPixels = decodedPixels(resized);
            // The texel loop does no bounds or format checks of its own, so the resized image must
            // prove to have the exact size and three channels.
            if (!specularPixels || specularPixels->pixelType != RGB8 || specularPixels->width != width ||
                specularPixels->height != height)
                return qvn::Result::failure(kSpecularNotRgb);
        }
        inputs.diffuse = diffusePixels;
        inputs.specular = specularPixels;

        const std::shared_ptr<Texture> base = makeTexture(width, height, type);
        const std::shared_ptr<Texture> metal = makeTexture(width, height, R8);
        Image& basePixels = base->image->getImage();
        Image& metalPixels = metal->image->getImage();
        // Both results take the diffuse image's row order; without a diffuse image they keep the
        // one makeTexture gave them.
        if (diffusePixels)
            basePixels.rowOrder = metalPixels.rowOrder = diffusePixels->rowOrder;
        convertTexels(inputs, basePixels, metalPixels);
        // An RGB8 result has no room for alpha, so the diffuse alpha becomes a base-colour value.
        // Its colour part is 1 because the diffuse factor is already multiplied into the texels
        // and would otherwise count twice.
        if (type == RGB8 && diffuseValue && inputs.alphaFactor != 1.0)
            material.setValue(BaseColor, MaterialValue(1.0, 1.0, 1.0, inputs.alphaFactor));

        // The results have the texel grid of the diffuse texture (else of the specular
        // texture) and are read with its UV set and transform.
        const std::shared_ptr<TextureInstance> placement =
            diffuseInstance ? diffuseInstance : material.getTextureInstance(Specular);
        material.setTexture(BaseColor, base, placement->texCoord, placement->transform);
        material.setTexture(Metallic, metal, placement->texCoord, placement->transform);
    } else if (inputs.specularFactor) {
        // The value path: no texture at all.
        if (diffuseValue) {
            std::array<float, 3> color{};
            float metallic = 0.0f;
            solveMetallicBaseColor(inputs.diffuseFactor, *inputs.specularFactor, kEpsilon, color, metallic);
            material.setValue(BaseColor, MaterialValue(color[0], color[1], color[2], inputs.alphaFactor));
            material.setValue(Metallic, MaterialValue(metallic, 0.0, 0.0, 0.0));
        }
    } else {
        // No specular data: the diffuse colour is the base colour.
        if (diffuseInstance)
            material.setTextureInstance(BaseColor, diffuseInstance);
        // The value carries its alpha along. A diffuse texture is handed over as the same
        // instance, so while the Diffuse slot is kept, a change made to that instance in place
        // shows on both slots.
        if (diffuseValue)
            material.setValue(BaseColor, *diffuseValue);
    }

    // Has to come last: diffuseValue points at the value stored in the material and is read up to
    // this point.
    if (removeSourceSlots)
        material.removeSpecularGlossiness();
    return {};
}

// Materials that are not slot materials are passed over. The first failure ends the run and is
// returned; materials converted before it stay converted and those after it are untouched.
qvn::Result convertAllSpecularGlossiness(const MaterialGroup& group, bool removeSourceSlots)
{
    for (const std::shared_ptr<IMaterial>& material : group.getMaterials()) {
        if (auto slotMaterial = std::dynamic_pointer_cast<SlotMaterial>(material)) {
            qvn::Result result = convertSpecularGlossinessToMetalRoughness(*slotMaterial, removeSourceSlots);
            if (!result.ok())
                return result;
        }
    }
    return {};
}

} // namespace qvnmat
