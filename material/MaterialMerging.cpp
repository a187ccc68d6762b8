/*
 * Turns a list of integer keys into one material by letting a list of property handlers write to
 * it in turn. Handlers and keys are matched purely by position, so the order set in
 * makePropertyHandlers must agree with the order in which the keys were gathered.
 */
#include "material/MaterialMerging.h"

#include "material/MaterialFactory.h"

namespace qvnx {

PropertyHandlerList makePropertyHandlers()
{
    // Inserting or moving an entry shifts the key of every handler behind it: alpha blend, for
    // example, reads key 3 because three handlers precede it.
    PropertyHandlerList handlers;
    handlers.push_back(std::make_unique<DoubleSidedHandler>());
    handlers.push_back(std::make_unique<UnlitHandler>());
    handlers.push_back(std::make_unique<AlphaMaskHandler>());
    handlers.push_back(std::make_unique<AlphaBlendHandler>());
    handlers.push_back(std::make_unique<IORHandler>());
    handlers.push_back(std::make_unique<AttenuationDistanceHandler>());
    handlers.push_back(std::make_unique<AttenuationColorHandler>());
    handlers.push_back(std::make_unique<TransmissionHandler>());
    handlers.push_back(std::make_unique<IridescenceIORHandler>());
    handlers.push_back(std::make_unique<IridescenceThicknessHandler>());
    handlers.push_back(std::make_unique<EmissiveStrengthHandler>());
    handlers.push_back(std::make_unique<ASMCombineNormalHeightHandler>());
    handlers.push_back(std::make_unique<ASMDispersionHandler>());
    handlers.push_back(std::make_unique<ASMScatteringHandler>());
    handlers.push_back(std::make_unique<ASMScatteringDistanceHandler>());
    handlers.push_back(std::make_unique<ASMScatteringRedShiftHandler>());
    handlers.push_back(std::make_unique<ASMScatteringRayleighHandler>());
    handlers.push_back(std::make_unique<ASMCoatIORHandler>());
    return handlers;
}

std::shared_ptr<qvnmat::MaterialGroup> mergeMaterials(int materialKind, std::vector<std::int64_t> keys,
                                                      const PropertyHandlerList& handlers)
{
    if (handlers.empty())
        return nullptr;
    std::shared_ptr<qvnmat::MaterialGroup> group = qvnmat::createNamedMaterial(materialKind);
    // This points at the material inside the group, so what the handlers write is already in the
    // group that is returned.
    const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
    bool changed = false;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        // With 18 handlers and 3 keys, handlers 3 to 17 get 0; keys beyond the last handler are
        // ignored.
        const std::uint64_t key = i < keys.size() ? static_cast<std::uint64_t>(keys[i]) : 0;
        // The loop does not stop at the first write, since each handler covers a different
        // property.
        if (handlers[i]->apply(key, material))
            changed = true;
    }
    return changed ? group : nullptr;
}

} // namespace qvnx
