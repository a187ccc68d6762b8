#pragma once

// The JavaScript expression engine as the material model uses it for texture naming. The
// optimisation pipeline implements it and installs a factory through
// qvn::Service<IScriptEngineFactory>; until then creating an engine throws
// qvn::NotBuiltError ("The script engine is not built yet.").

#include "core/Services.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvnx {

// One engine with its own global object; variables defined in one engine are never seen by
// another. Define operations take dotted names: "material.index" creates or extends the
// global object "material" with the property "index".
class IScriptEngine {
public:
    virtual ~IScriptEngine() = default;
    virtual void defineString(const std::string& selector, const std::string& text) = 0;
    virtual void defineBoolean(const std::string& selector, bool value) = 0;
    // The value as a script number.
    virtual void defineUnsigned(const std::string& selector, std::uint64_t value) = 0;
    // Runs the script and returns its completion value as text ("" for none). A script that
    // fails to compile or run throws the engine's script error, a std::exception.
    virtual std::string evaluate(const std::string& code, const std::string& fileName) = 0;
};

// Makes a fresh engine for each naming call.
class IScriptEngineFactory {
public:
    virtual ~IScriptEngineFactory() = default;
    virtual std::unique_ptr<IScriptEngine> createEngine() = 0;
};

// A new engine from the installed factory.
inline std::unique_ptr<IScriptEngine> createScriptEngine()
{
    return qvn::Service<IScriptEngineFactory>::get().createEngine();
}

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::IScriptEngineFactory> makeNotBuiltService<qvnx::IScriptEngineFactory>();
}
