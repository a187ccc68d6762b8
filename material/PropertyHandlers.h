#pragma once

#include "material/SlotMaterial.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qvnx {

// A material property that a single material cannot vary across its surface (double-sided,
// alpha mode, index of refraction, ...). A handler sorts materials into classes by the
// value of its property: two materials may be merged only when every handler of a list
// gives them the same class key. Keys number the distinct values in the order the materials
// are classified (0, 1, 2, ...) and mean something only within one handler object.
//
// Operations in slot order.
class ISlotMaterialPropertyHandler {
public:
    virtual ~ISlotMaterialPropertyHandler() = default;
    // The material's class key; a value seen before gets its earlier key.
    virtual std::uint64_t classify(const std::shared_ptr<qvnmat::SlotMaterial>& material) = 0;
    // Writes the class value of key into the material; the result tells whether the key's
    // class carries a value. An empty material gives false.
    virtual bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) = 0;
    // The form the flattening calls; forwards to the form above unless a handler says
    // otherwise.
    virtual bool apply(std::uint64_t key, const std::shared_ptr<qvnmat::SlotMaterial>& material) = 0;
    // The coarse class a key belongs to when flattening merges materials.
    virtual std::uint64_t mapKey(std::uint64_t key) = 0;
    // The flattening passes the index of the mesh it is about to classify.
    virtual void setId(std::uint64_t id) = 0;
    virtual std::string displayName() const = 0;
    // Classes assigned so far.
    virtual std::uint64_t keyCount() const = 0;
};

// An owned list of handlers, in the order their keys appear in key lists.
using PropertyHandlerList = std::vector<std::unique_ptr<ISlotMaterialPropertyHandler>>;

// The classification for a value type T (int, double, bool, tuples of doubles, a shared
// material). T values are ordered by `<`; a value holding a NaN has no place in that order,
// so it gets a fresh key at every classification and never enters valueToKey.
template <class T>
class MaterialPropertyHandler : public ISlotMaterialPropertyHandler {
public:
    std::map<std::uint64_t, T> keyToValue;
    std::map<T, std::uint64_t> valueToKey;
    std::uint64_t nextKey = 0;
    std::uint64_t id = 0;
    // The value that stands for a property not in use, where the handler has one.
    std::optional<T> neutral;

    std::uint64_t classify(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    // Does nothing.
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    bool apply(std::uint64_t key, const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    std::uint64_t mapKey(std::uint64_t key) override { return key; }
    void setId(std::uint64_t newId) override { id = newId; }
    std::uint64_t keyCount() const override { return nextKey; }
    // The material's property value (an empty material gives the value of an unused
    // property).
    virtual T extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) = 0;

protected:
    explicit MaterialPropertyHandler(std::optional<T> neutralValue = std::nullopt) : neutral(std::move(neutralValue)) {}
    // The value recorded for key, or null for a key never assigned.
    const T* recorded(std::uint64_t key) const;
    // True when v is not the neutral value (a NaN always differs).
    bool differsFromNeutral(const T& v) const;
};

using DoublePair = std::tuple<double, double>;
using DoubleTriple = std::tuple<double, double, double>;

extern template class MaterialPropertyHandler<bool>;
extern template class MaterialPropertyHandler<int>;
extern template class MaterialPropertyHandler<double>;
extern template class MaterialPropertyHandler<DoublePair>;
extern template class MaterialPropertyHandler<DoubleTriple>;
extern template class MaterialPropertyHandler<std::shared_ptr<qvnmat::SlotMaterial>>;

// A boolean slot: value above 0 (false when unset). apply stores (1, 1, 1, 1) or
// (0, 0, 0, 0) and returns true for any recorded key.
class BoolSlotHandler : public MaterialPropertyHandler<bool> {
public:
    BoolSlotHandler(qvnmat::AttributeSlot slot, std::string name);
    bool extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<bool>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return name_; }

private:
    qvnmat::AttributeSlot slot_;
    std::string name_;
};

// A scalar slot: component 0 of its value, -1.0 when unset. apply stores (v, 0, 0, 0)
// when v is not -1.0.
class ScalarSlotHandler : public MaterialPropertyHandler<double> {
public:
    ScalarSlotHandler(qvnmat::AttributeSlot slot, std::string name);
    double extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<double>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return name_; }

private:
    qvnmat::AttributeSlot slot_;
    std::string name_;
};

class DoubleSidedHandler : public BoolSlotHandler {
public:
    DoubleSidedHandler();
};

class UnlitHandler : public BoolSlotHandler {
public:
    UnlitHandler();
};

class ASMScatteringHandler : public BoolSlotHandler {
public:
    ASMScatteringHandler();
};

// SlotMaterial::hasTransmission; a true class sets Transmission (1, 0, 0, 0) on a material
// without a Transmission value and gives true.
class TransmissionHandler : public MaterialPropertyHandler<bool> {
public:
    TransmissionHandler();
    bool extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<bool>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return "transmission"; }
};

// The alpha cutoff of MASK materials, -1.0 for the others; apply sets the cutoff and MASK.
class AlphaMaskHandler : public MaterialPropertyHandler<double> {
public:
    AlphaMaskHandler();
    double extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<double>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return "alpha mask"; }
};

// Every BLEND material is a class of its own (a running number 1, 2, 3 ... per handler),
// every other material has the value -1. mapKey folds the classes into 0 (not blended)
// and 1 (blended).
class AlphaBlendHandler : public MaterialPropertyHandler<int> {
public:
    static constexpr std::uint64_t kNotBlendedKey = 0;
    static constexpr std::uint64_t kBlendedKey = 1;

    AlphaBlendHandler();
    int extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    // A recorded key of a blended class sets BLEND.
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    // The flattening's form, on mapped keys: false for key 0, otherwise BLEND and true.
    bool apply(std::uint64_t key, const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    std::uint64_t mapKey(std::uint64_t key) override;
    std::string displayName() const override { return "alpha blend"; }

private:
    int nextBlendNumber_ = 1;
};

class IORHandler : public ScalarSlotHandler {
public:
    IORHandler();
};

class AttenuationDistanceHandler : public ScalarSlotHandler {
public:
    AttenuationDistanceHandler();
};

// AttenuationColor components 0 to 2; apply stores (r, g, b, 0) unless all three are -1.
class AttenuationColorHandler : public MaterialPropertyHandler<DoubleTriple> {
public:
    AttenuationColorHandler();
    DoubleTriple extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<DoubleTriple>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return "attenuation color"; }
};

class IridescenceIORHandler : public ScalarSlotHandler {
public:
    IridescenceIORHandler();
};

// (IridescenceThicknessMin, IridescenceThicknessMax), each -1.0 when unset; apply writes
// each bound that is 0 or more.
class IridescenceThicknessHandler : public MaterialPropertyHandler<DoublePair> {
public:
    IridescenceThicknessHandler();
    DoublePair extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<DoublePair>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return "iridescence thickness"; }
};

class EmissiveStrengthHandler : public ScalarSlotHandler {
public:
    EmissiveStrengthHandler();
};

class ASMCombineNormalHeightHandler : public ScalarSlotHandler {
public:
    ASMCombineNormalHeightHandler();
};

class ASMDispersionHandler : public ScalarSlotHandler {
public:
    ASMDispersionHandler();
};

class ASMScatteringDistanceHandler : public ScalarSlotHandler {
public:
    ASMScatteringDistanceHandler();
};

class ASMScatteringRedShiftHandler : public ScalarSlotHandler {
public:
    ASMScatteringRedShiftHandler();
};

class ASMScatteringRayleighHandler : public ScalarSlotHandler {
public:
    ASMScatteringRayleighHandler();
};

class ASMCoatIORHandler : public ScalarSlotHandler {
public:
    ASMCoatIORHandler();
};

// The handler's id: all materials classified after one setId share a class, so each mesh
// gets its own. Nothing to apply; every key maps to 0.
class SeparateMeshHandler : public MaterialPropertyHandler<int> {
public:
    int extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    std::uint64_t mapKey(std::uint64_t) override { return 0; }
    std::string displayName() const override { return "separate mesh"; }
};

// The material itself (by address): every distinct material is its own class. apply gives
// the target the recorded material's name.
class SeparateMaterialHandler : public MaterialPropertyHandler<std::shared_ptr<qvnmat::SlotMaterial>> {
public:
    std::shared_ptr<qvnmat::SlotMaterial> extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<std::shared_ptr<qvnmat::SlotMaterial>>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return "separate material"; }
};

// The VRM material property index (-1 for other kinds); apply gives a VRM target the
// recorded index and returns true for any recorded key.
class VRMHandler : public MaterialPropertyHandler<int> {
public:
    int extract(const std::shared_ptr<qvnmat::SlotMaterial>& material) override;
    using MaterialPropertyHandler<int>::apply;
    bool apply(std::uint64_t key, qvnmat::SlotMaterial* material) override;
    std::string displayName() const override { return "VRM material property"; }
};

} // namespace qvnx
