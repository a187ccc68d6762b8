#include "pipeline/ScriptEngine.h"

#include "asset/FlatteningSupport.h"
#include "pipeline/DuktapeHooks.h"

#include <duktape.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qvnx {

namespace {

using Clock = std::chrono::steady_clock;

// Every allocation carries its size in front, so that the heap's total is known exactly.
constexpr std::size_t kSizeHeader = 16;

} // namespace

// The state one heap's callbacks see through their user-data pointer.
struct ScriptEngine::Heap {
    duk_context* context = nullptr;
    std::size_t bytes = 0;
    std::size_t limit = kScriptHeapLimitBytes;
    // Nanoseconds of the steady clock; 0 while no evaluation runs.
    std::atomic<std::int64_t> deadline{0};
    bool timedOut = false;
    // Set by the fatal handler: the heap is abandoned and never touched again.
    bool fatal = false;
};

namespace {

void* heapAlloc(void* udata, duk_size_t size)
{
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    if (size == 0)
        return nullptr;
    if (size > heap->limit - std::min(heap->limit, heap->bytes))
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kSizeHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    heap->bytes += size;
    return block + kSizeHeader;
}

std::size_t blockSize(void* pointer)
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(pointer) - kSizeHeader, sizeof size);
    return size;
}

void heapFree(void* udata, void* pointer)
{
    if (!pointer)
        return;
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    heap->bytes -= blockSize(pointer);
    std::free(static_cast<unsigned char*>(pointer) - kSizeHeader);
}

void* heapRealloc(void* udata, void* pointer, duk_size_t size)
{
    if (!pointer)
        return heapAlloc(udata, size);
    if (size == 0) {
        heapFree(udata, pointer);
        return nullptr;
    }
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    const std::size_t old = blockSize(pointer);
    if (size > old && size - old > heap->limit - std::min(heap->limit, heap->bytes))
        return nullptr;
    auto* block = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(pointer) - kSizeHeader, size + kSizeHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    heap->bytes = heap->bytes - old + size;
    return block + kSizeHeader;
}

// The library's default handler aborts the process; ours gives the heap up and throws.
// Heaps given up after a fatal error: their state is unknown, so they are never destroyed, but
// they stay reachable for the life of the process.
std::mutex abandonedLock;
std::vector<ScriptEngine::Heap*>& abandonedHeaps()
{
    static auto* heaps = new std::vector<ScriptEngine::Heap*>; // never destroyed
    return *heaps;
}

[[noreturn]] void fatalHandler(void* udata, const char* message)
{
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    heap->fatal = true;
    {
        std::lock_guard<std::mutex> hold(abandonedLock);
        abandonedHeaps().push_back(heap);
    }
    throw ScriptEngineError(std::string("Script engine fatal error: ") + (message ? message : ""));
}

std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool endsWithIgnoringCase(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i])
            return false;
    }
    return true;
}

std::string cleanCallStack(const std::string& stack)
{
    std::string cleaned;
    std::size_t start = 0;
    while (start < stack.size()) {
        std::size_t end = stack.find('\n', start);
        if (end == std::string::npos)
            end = stack.size();
        std::string line = stack.substr(start, end - start);
        start = end + 1;
        if (line.find("[anon]") != std::string::npos && line.find(" internal") != std::string::npos)
            continue;
        if (endsWithIgnoringCase(line, "preventsyield"))
            line.resize(line.size() - std::strlen("preventsyield"));
        cleaned += line;
        cleaned += '\n';
    }
    return cleaned;
}

// Replaces the error on top by the text of its "stack" property, or by undefined.
duk_ret_t readCallStack(duk_context* context, void*)
{
    duk_get_prop_string(context, -1, "stack");
    if (!duk_is_undefined(context, -1))
        duk_to_string(context, -1);
    return 1;
}

std::string timeLimitMessage(std::chrono::milliseconds limit)
{
    const auto milliseconds = limit.count();
    const std::string amount = milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000)
                                                        : std::to_string(static_cast<double>(milliseconds) / 1000.0);
    return "Script evaluation exceeded the time limit of " + amount + " seconds.";
}

} // namespace

namespace script {

int deadlinePassed(void* udata)
{
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    const std::int64_t deadline = heap->deadline.load(std::memory_order_relaxed);
    if (deadline == 0 || nowNanoseconds() < deadline)
        return 0;
    heap->timedOut = true;
    return 1;
}

} // namespace script

ScriptError::ScriptError(const std::string& message, const std::string& callStack)
    : std::runtime_error(message), callStack_(cleanCallStack(callStack))
{
}

// Cuts the value stack back to its height at the start of an operation, however it ends. A
// heap given up after a fatal error is left alone.
class ScriptEngine::StackGuard {
public:
    explicit StackGuard(Heap* heap) : heap_(heap)
    {
        if (!heap_ || !heap_->context || heap_->fatal)
            throw ScriptEngineError("Failed to create context");
        height_ = duk_get_top(heap_->context);
    }
    ~StackGuard()
    {
        if (heap_->fatal)
            return;
        if (duk_get_top(heap_->context) > height_)
            duk_set_top(heap_->context, height_);
    }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
    duk_idx_t height() const { return height_; }

private:
    Heap* heap_;
    duk_idx_t height_ = 0;
};

ScriptEngine::ScriptEngine() { createContext(); }

ScriptEngine::~ScriptEngine()
{
    if (heap_ && !heap_->fatal) {
        if (heap_->context)
            duk_destroy_heap(heap_->context);
        delete heap_;
    }
}

void ScriptEngine::createContext()
{
    std::lock_guard<std::recursive_timed_mutex> hold(lock_);
    attributeMask_ = 2;
    if (heap_ && !heap_->fatal) {
        if (heap_->context)
            duk_destroy_heap(heap_->context);
        delete heap_;
    }
    heap_ = nullptr;

    auto* heap = new Heap;
    heap->context = duk_create_heap(heapAlloc, heapRealloc, heapFree, heap, fatalHandler);
    if (!heap->context) {
        delete heap;
        throw ScriptEngineError("Failed to create context");
    }
    heap_ = heap;
    try {
        duk_context* context = heap->context;
        duk_push_heap_stash(context);
        duk_push_pointer(context, this);
        duk_put_prop_string(context, -2, "_engine_");
        duk_push_global_object(context);
        duk_push_string(context, "global");
        duk_push_global_object(context);
        duk_def_prop(context, -3,
                     DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                         DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
        duk_set_top(context, 0);
        duk_gc(context, 0);
    } catch (const ScriptEngineError&) {
        heap_ = nullptr;
        throw ScriptEngineError("Failed to create context");
    }
}

std::string ScriptEngine::resolveSelector(const std::string& selector)
{
    std::lock_guard<std::recursive_timed_mutex> hold(lock_);
    if (!heap_ || !heap_->context || heap_->fatal)
        throw ScriptEngineError("Failed to create context");
    std::string path;
    std::string name;
    if (!splitAtLastDot(selector, path, name))
        throw ScriptEngineError("Invalid selector: '" + selector + "'");

    duk_context* context = heap_->context;
    duk_push_global_object(context);
    std::string component;
    const auto step = [&] {
        if (component.empty())
            throw ScriptEngineError("Invalid name: ''");
        if (!duk_has_prop_lstring(context, -1, component.data(), component.size())) {
            duk_push_lstring(context, component.data(), component.size());
            duk_push_object(context);
            duk_def_prop(context, -3, DUK_DEFPROP_HAVE_VALUE | propertyFlags());
        }
        duk_get_prop_lstring(context, -1, component.data(), component.size());
        component.clear();
    };
    for (const char c : path) {
        if (c == '.') {
            step();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            component += c;
        } else {
            throw ScriptEngineError("Invalid name: '" + component + "'");
        }
    }
    if (!path.empty())
        step();
    return name;
}

unsigned ScriptEngine::propertyFlags() const
{
    unsigned flags =
        DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE | DUK_DEFPROP_FORCE;
    if (attributeMask_ & 1)
        flags |= DUK_DEFPROP_WRITABLE;
    if (attributeMask_ & 2)
        flags |= DUK_DEFPROP_ENUMERABLE;
    if (attributeMask_ & 4)
        flags |= DUK_DEFPROP_CONFIGURABLE;
    return flags;
}

template <class Push>
void ScriptEngine::define(const std::string& selector, Push push)
{
    std::lock_guard<std::recursive_timed_mutex> hold(lock_);
    StackGuard guard(heap_);
    const std::string name = resolveSelector(selector);
    duk_context* context = heap_->context;
    duk_push_lstring(context, name.data(), name.size());
    push(context);
    duk_def_prop(context, -3, DUK_DEFPROP_HAVE_VALUE | propertyFlags());
}

void ScriptEngine::defineNumber(const std::string& selector, std::int32_t value)
{
    define(selector, [value](duk_context* context) { duk_push_int(context, value); });
}

void ScriptEngine::defineString(const std::string& selector, const std::string& text)
{
    define(selector, [&text](duk_context* context) { duk_push_lstring(context, text.data(), text.size()); });
}

void ScriptEngine::defineBoolean(const std::string& selector, bool value)
{
    define(selector, [value](duk_context* context) { duk_push_boolean(context, value ? 1 : 0); });
}

void ScriptEngine::defineUnsigned(const std::string& selector, std::uint64_t value)
{
    define(selector, [value](duk_context* context) { duk_push_number(context, static_cast<double>(value)); });
}

std::string ScriptEngine::evaluate(const std::string& code, const std::string& fileName)
{
    std::lock_guard<std::recursive_timed_mutex> hold(lock_);
    StackGuard guard(heap_);
    duk_context* context = heap_->context;

    // The deadline covers compiling, running and the conversion of the result.
    heap_->timedOut = false;
    heap_->deadline.store(nowNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeLimit_).count(),
                          std::memory_order_relaxed);
    struct DeadlineOff {
        Heap* heap;
        ~DeadlineOff() { heap->deadline.store(0, std::memory_order_relaxed); }
    } deadlineOff{heap_};

    duk_require_stack(context, 2);
    duk_push_lstring(context, code.data(), code.size());
    duk_push_lstring(context, fileName.data(), fileName.size());
    if (duk_pcompile(context, DUK_COMPILE_EVAL | DUK_COMPILE_SHEBANG) != 0 || duk_pcall(context, 0) != DUK_EXEC_SUCCESS)
        throwEvaluationError(guard.height());

    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(context, -1, &length);
    if (heap_->timedOut)
        throw ScriptError(timeLimitMessage(timeLimit_), "");
    return text && length ? std::string(text, length) : std::string();
}

void ScriptEngine::throwEvaluationError(int baseHeight)
{
    if (heap_->timedOut)
        throw ScriptError(timeLimitMessage(timeLimit_), "");
    duk_context* context = heap_->context;
    if (duk_get_top(context) <= baseHeight)
        throw ScriptError("Unspecified exception evaluating code.", "");
    // The string conversions replace the value they convert, so each works on a copy.
    duk_require_stack(context, 2);
    std::string stack;
    if (duk_is_object(context, -1)) {
        // The error's own "stack" may be a script getter, so it is read in protected mode.
        duk_dup(context, -1);
        if (duk_safe_call(context, readCallStack, nullptr, 1, 1) == DUK_EXEC_SUCCESS && duk_is_string(context, -1))
            stack = duk_get_string(context, -1);
        duk_pop(context);
    }
    duk_dup(context, -1);
    const std::string message = duk_safe_to_string(context, -1);
    throw ScriptError(message, stack);
}

namespace {

class ScriptEngineFactory : public IScriptEngineFactory {
public:
    std::unique_ptr<IScriptEngine> createEngine() override { return std::make_unique<ScriptEngine>(); }
};

} // namespace

std::shared_ptr<IScriptEngineFactory> makeScriptEngineFactory() { return std::make_shared<ScriptEngineFactory>(); }

} // namespace qvnx
