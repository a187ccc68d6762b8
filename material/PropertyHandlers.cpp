#include "material/PropertyHandlers.h"

#include "material/VRMMaterial.h"

#include <cmath>

namespace qvnx {
namespace {

using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;
using qvnmat::SlotMaterial;

// Values that hold a NaN cannot be ordered by `<`.
bool holdsNaN(bool) { return false; }
bool holdsNaN(int) { return false; }
bool holdsNaN(double v) { return std::isnan(v); }
bool holdsNaN(const DoublePair& v) { return std::isnan(std::get<0>(v)) || std::isnan(std::get<1>(v)); }
bool holdsNaN(const DoubleTriple& v)
{
    return std::isnan(std::get<0>(v)) || std::isnan(std::get<1>(v)) || std::isnan(std::get<2>(v));
}
bool holdsNaN(const std::shared_ptr<SlotMaterial>&) { return false; }

// Component c of the slot's value, or fallback when the slot holds none.
double slotComponent(const SlotMaterial* material, AttributeSlot slot, int c, double fallback)
{
    if (!material)
        return fallback;
    const MaterialValue* value = material->getValue(slot);
    return value ? (*value)[static_cast<std::size_t>(c)] : fallback;
}

} // namespace

// ---- MaterialPropertyHandler<T> ----

template <class T>
std::uint64_t MaterialPropertyHandler<T>::classify(const std::shared_ptr<SlotMaterial>& material)
{
    T value = extract(material);
    if (!holdsNaN(value)) {
        const auto found = valueToKey.find(value);
        if (found != valueToKey.end())
            return found->second;
    }
    const std::uint64_t key = nextKey++;
    if (!holdsNaN(value))
        valueToKey.emplace(value, key);
    keyToValue.emplace(key, std::move(value));
    return key;
}

template <class T>
bool MaterialPropertyHandler<T>::apply(std::uint64_t, SlotMaterial*)
{
    return false;
}

template <class T>
bool MaterialPropertyHandler<T>::apply(std::uint64_t key, const std::shared_ptr<SlotMaterial>& material)
{
    return apply(key, material.get());
}

template <class T>
const T* MaterialPropertyHandler<T>::recorded(std::uint64_t key) const
{
    const auto found = keyToValue.find(key);
    return found == keyToValue.end() ? nullptr : &found->second;
}

template <class T>
bool MaterialPropertyHandler<T>::differsFromNeutral(const T& v) const
{
    // Written as "not equal" so that a NaN always differs.
    return !neutral || !(v == *neutral);
}

template class MaterialPropertyHandler<bool>;
template class MaterialPropertyHandler<int>;
template class MaterialPropertyHandler<double>;
template class MaterialPropertyHandler<DoublePair>;
template class MaterialPropertyHandler<DoubleTriple>;
template class MaterialPropertyHandler<std::shared_ptr<SlotMaterial>>;

// ---- boolean and scalar slots ----

BoolSlotHandler::BoolSlotHandler(AttributeSlot slot, std::string name) : slot_(slot), name_(std::move(name)) {}

bool BoolSlotHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    return slotComponent(material.get(), slot_, 0, 0.0) > 0.0;
}

bool BoolSlotHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const bool* v = recorded(key);
    if (!v || !material)
        return false;
    material->setValue(slot_, MaterialValue::all(*v ? 1.0 : 0.0));
    return true;
}

ScalarSlotHandler::ScalarSlotHandler(AttributeSlot slot, std::string name)
    : MaterialPropertyHandler<double>(-1.0), slot_(slot), name_(std::move(name))
{
}

double ScalarSlotHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    return slotComponent(material.get(), slot_, 0, *neutral);
}

bool ScalarSlotHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const double* v = recorded(key);
    if (!v || !material || !differsFromNeutral(*v))
        return false;
    material->setValue(slot_, MaterialValue(*v, 0.0, 0.0, 0.0));
    return true;
}

DoubleSidedHandler::DoubleSidedHandler() : BoolSlotHandler(qvnmat::DoubleSided, "double sided") {}
UnlitHandler::UnlitHandler() : BoolSlotHandler(qvnmat::Unlit, "unlit") {}
ASMScatteringHandler::ASMScatteringHandler() : BoolSlotHandler(qvnmat::Scatter, "ASM Scattering") {}

IORHandler::IORHandler() : ScalarSlotHandler(qvnmat::IOR, "IOR") {}
AttenuationDistanceHandler::AttenuationDistanceHandler()
    : ScalarSlotHandler(qvnmat::AttenuationDistance, "attenuation distance")
{
}
IridescenceIORHandler::IridescenceIORHandler() : ScalarSlotHandler(qvnmat::IridescenceIOR, "iridescence IOR") {}
EmissiveStrengthHandler::EmissiveStrengthHandler() : ScalarSlotHandler(qvnmat::EmissiveStrength, "Emissive Strength") {}
ASMCombineNormalHeightHandler::ASMCombineNormalHeightHandler()
    : ScalarSlotHandler(qvnmat::CombineNormalAndHeight, "ASM combine Normal and Height")
{
}
ASMDispersionHandler::ASMDispersionHandler() : ScalarSlotHandler(qvnmat::Dispersion, "ASM Dispersion") {}
ASMScatteringDistanceHandler::ASMScatteringDistanceHandler()
    : ScalarSlotHandler(qvnmat::ScatteringDistance, "ASM Scattering Distance")
{
}
ASMScatteringRedShiftHandler::ASMScatteringRedShiftHandler()
    : ScalarSlotHandler(qvnmat::ScatteringRedShift, "ASM Scattering Red Shift")
{
}
ASMScatteringRayleighHandler::ASMScatteringRayleighHandler()
    : ScalarSlotHandler(qvnmat::ScatteringRayleigh, "ASM Scattering Rayleigh")
{
}
ASMCoatIORHandler::ASMCoatIORHandler() : ScalarSlotHandler(qvnmat::CoatIOR, "ASM Coat IOR") {}

// ---- transmission and alpha ----

TransmissionHandler::TransmissionHandler() = default;

bool TransmissionHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    return material && material->hasTransmission();
}

bool TransmissionHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const bool* v = recorded(key);
    if (!v || !*v || !material)
        return false;
    if (!material->getValue(qvnmat::Transmission))
        material->setValue(qvnmat::Transmission, MaterialValue(1.0, 0.0, 0.0, 0.0));
    return true;
}

AlphaMaskHandler::AlphaMaskHandler() : MaterialPropertyHandler<double>(-1.0) {}

double AlphaMaskHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    return material && material->alphaMode == qvnmat::MASK ? material->alphaCutoff : *neutral;
}

bool AlphaMaskHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const double* v = recorded(key);
    if (!v || !material || !differsFromNeutral(*v))
        return false;
    material->alphaCutoff = *v;
    material->alphaMode = qvnmat::MASK;
    return true;
}

AlphaBlendHandler::AlphaBlendHandler() : MaterialPropertyHandler<int>(-1) {}

int AlphaBlendHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    if (material && material->alphaMode == qvnmat::BLEND)
        return nextBlendNumber_++;
    return *neutral;
}

bool AlphaBlendHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const int* v = recorded(key);
    if (!v || !material || *v == *neutral)
        return false;
    material->alphaMode = qvnmat::BLEND;
    return true;
}

bool AlphaBlendHandler::apply(std::uint64_t key, const std::shared_ptr<SlotMaterial>& material)
{
    if (key == kNotBlendedKey || !material)
        return false;
    material->alphaMode = qvnmat::BLEND;
    return true;
}

std::uint64_t AlphaBlendHandler::mapKey(std::uint64_t key)
{
    const int* v = recorded(key);
    if (!v)
        return key;
    return *v == *neutral ? kNotBlendedKey : kBlendedKey;
}

// ---- colour and thickness tuples ----

AttenuationColorHandler::AttenuationColorHandler()
    : MaterialPropertyHandler<DoubleTriple>(DoubleTriple{-1.0, -1.0, -1.0})
{
}

DoubleTriple AttenuationColorHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    const MaterialValue* value = material ? material->getValue(qvnmat::AttenuationColor) : nullptr;
    if (!value)
        return *neutral;
    return DoubleTriple{(*value)[0], (*value)[1], (*value)[2]};
}

bool AttenuationColorHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const DoubleTriple* v = recorded(key);
    if (!v || !material)
        return false;
    if (!differsFromNeutral(*v))
        return false;
    const auto [r, g, b] = *v;
    material->setValue(qvnmat::AttenuationColor, MaterialValue(r, g, b, 0.0));
    return true;
}

IridescenceThicknessHandler::IridescenceThicknessHandler() : MaterialPropertyHandler<DoublePair>(DoublePair{-1.0, -1.0})
{
}

DoublePair IridescenceThicknessHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    return DoublePair{slotComponent(material.get(), qvnmat::IridescenceThicknessMin, 0, -1.0),
                      slotComponent(material.get(), qvnmat::IridescenceThicknessMax, 0, -1.0)};
}

bool IridescenceThicknessHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const DoublePair* v = recorded(key);
    if (!v || !material)
        return false;
    if (!differsFromNeutral(*v))
        return false;
    const auto [minimum, maximum] = *v;
    if (minimum >= 0.0)
        material->setValue(qvnmat::IridescenceThicknessMin, MaterialValue(minimum, 0.0, 0.0, 0.0));
    if (maximum >= 0.0)
        material->setValue(qvnmat::IridescenceThicknessMax, MaterialValue(maximum, 0.0, 0.0, 0.0));
    return true;
}

// ---- separation handlers ----

int SeparateMeshHandler::extract(const std::shared_ptr<SlotMaterial>&) { return static_cast<int>(id); }

std::shared_ptr<SlotMaterial> SeparateMaterialHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    return material;
}

bool SeparateMaterialHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const std::shared_ptr<SlotMaterial>* v = recorded(key);
    if (!v || !*v || !material)
        return false;
    material->setName((*v)->getName());
    return true;
}

int VRMHandler::extract(const std::shared_ptr<SlotMaterial>& material)
{
    const auto* vrm = dynamic_cast<const qvnmat::VRMMaterial*>(material.get());
    return vrm ? vrm->vrmPropertyIndex : -1;
}

bool VRMHandler::apply(std::uint64_t key, SlotMaterial* material)
{
    const int* v = recorded(key);
    if (!v || !material)
        return false;
    if (auto* vrm = dynamic_cast<qvnmat::VRMMaterial*>(material))
        vrm->vrmPropertyIndex = *v;
    return true;
}

} // namespace qvnx
