#pragma once

// The JavaScript engine that runs the naming scripts of the configuration (node, material and
// texture names). Each engine owns one heap of its own; a naming operation creates an engine,
// defines a few variables, evaluates once and destroys it.

#include "material/ScriptEngine.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace qvnx {

// A heap that cannot be created, a malformed selector, or a fatal error of the engine.
class ScriptEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A script that failed to compile or run; what() is the script's error as text.
class ScriptError : public std::runtime_error {
public:
    // The call stack is cleaned: lines naming an anonymous internal frame are dropped and a
    // trailing "preventsyield" marker is removed from the others.
    ScriptError(const std::string& message, const std::string& callStack);
    const std::string& callStack() const { return callStack_; }

private:
    std::string callStack_;
};

// Wall-clock time one evaluation may take before the engine stops it.
inline constexpr int kScriptTimeLimitSeconds = 10;
// Bytes one engine's heap may hold; a refused allocation becomes the script's own error.
inline constexpr std::size_t kScriptHeapLimitBytes = std::size_t{256} << 20;

class ScriptEngine : public IScriptEngine {
public:
    // Creates the heap; throws ScriptEngineError "Failed to create context".
    ScriptEngine();
    ~ScriptEngine() override;
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Creates the heap again, dropping every variable.
    void createContext();

    // Global variables addressed by dotted selectors ("material.isOpaque" creates the object
    // material and its property isOpaque). The variables are read-only for the script; a
    // second definition of a selector replaces the first.
    void defineNumber(const std::string& selector, std::int32_t value);
    void defineString(const std::string& selector, const std::string& text) override;
    void defineBoolean(const std::string& selector, bool value) override;
    void defineUnsigned(const std::string& selector, std::uint64_t value) override;

    // Runs the script (eval code, non-strict, a leading shebang line allowed) and returns its
    // completion value as text; throws ScriptError.
    std::string evaluate(const std::string& code, const std::string& fileName) override;

    // Leaves the object that receives the selector's last name on top of the value stack,
    // creating the path's objects as needed, and returns that last name.
    std::string resolveSelector(const std::string& selector);

    // Lowers or raises the evaluation time limit (tests).
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

    struct Heap;

private:
    class StackGuard;
    template <class Push>
    void define(const std::string& selector, Push push);
    std::optional<std::string> evaluateInChild(const std::string& code, const std::string& fileName, int baseHeight);
    std::string evaluateHere(const std::string& code, const std::string& fileName, int baseHeight);
    [[noreturn]] void throwEvaluationError(int baseHeight);
    unsigned propertyFlags() const;

    std::recursive_timed_mutex lock_;
    std::int32_t attributeMask_ = 2;
    std::chrono::milliseconds timeLimit_{std::chrono::seconds(kScriptTimeLimitSeconds)};
    Heap* heap_ = nullptr;
};

// Makes a fresh ScriptEngine for every naming call.
std::shared_ptr<IScriptEngineFactory> makeScriptEngineFactory();

} // namespace qvnx
