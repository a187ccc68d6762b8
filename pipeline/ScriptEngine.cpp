/*
 * Runs naming scripts on a Duktape heap with a memory limit and a time limit. Variables are first
 * defined by dotted selectors, then the script is evaluated in a forked child that sends its
 * result or error back through a pipe; without a child it is evaluated in this process. The
 * allocator callbacks and the deadline check share one Heap record with the evaluation, which is
 * how a refused allocation is later reported as a timeout. Public operations take the recursive
 * lock and use a stack guard, so each leaves the value stack as high as it found it. After a fatal
 * error the heap is abandoned and the engine refuses further work until a new context is created.
 */
#include "pipeline/ScriptEngine.h"

#include "asset/FlatteningSupport.h"
#include "pipeline/DuktapeHooks.h"

#include <duktape.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvnx {

namespace {

using Clock = std::chrono::steady_clock;

// Every allocation carries its size in front, so that the heap's total is known exactly.
constexpr std::size_t kSizeHeader = 16;

// Past the deadline, blocks from this size up are refused, so that a built-in that builds a
// large result (an array join, a string repeat) fails at its next step. Smaller blocks are
// still given, for the error that ends the script.
constexpr std::size_t kLateBlockBytes = std::size_t{64} << 10;

} // namespace

// The state one heap's callbacks see through their user-data pointer.
struct ScriptEngine::Heap {
    duk_context* context = nullptr;
    std::size_t bytes = 0;
    std::size_t limit = kScriptHeapLimitBytes;
    // Nanoseconds of the steady clock; 0 while no evaluation runs.
    std::atomic<std::int64_t> deadline{0};
    // Set by the allocator or the deadline check, and read after the script ends to tell a timeout
    // from an ordinary script error.
    bool timedOut = false;
    // Set by the fatal handler: the heap is abandoned and never touched again.
    bool fatal = false;
};

namespace {

// The deadline is kept as a plain count so that it fits in an atomic integer.
std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Whether a block of this size comes too late: the running evaluation is past its deadline.
bool refusedAsLate(ScriptEngine::Heap* heap, std::size_t size)
{
    // The size test comes first, so small allocations do not pay for reading the clock.
    if (size < kLateBlockBytes)
        return false;
    const std::int64_t deadline = heap->deadline.load(std::memory_order_relaxed);
    if (deadline == 0 || nowNanoseconds() < deadline)
        return false;
    heap->timedOut = true;
    return true;
}

// Returns null when the limit, the deadline or malloc refuses the block. The total counts the
// requested sizes without their headers.
void* heapAlloc(void* udata, duk_size_t size)
{
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    if (size == 0)
        return nullptr;
    // The minimum keeps the unsigned subtraction from wrapping when the total has reached the
    // limit. With a limit of 100 and 90 in use, 10 are left: a request for 10 passes and one for
    // 11 is refused.
    if (size > heap->limit - std::min(heap->limit, heap->bytes) || refusedAsLate(heap, size))
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kSizeHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    heap->bytes += size;
    // The caller gets the address behind the header; blockSize and heapFree step back by the same
    // 16 bytes.
    return block + kSizeHeader;
}

// The pointer must be one that heapAlloc or heapRealloc returned, since the size is read from just
// in front of it.
std::size_t blockSize(void* pointer)
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(pointer) - kSizeHeader, sizeof size);
    return size;
}

// The total is lowered before the block is freed, because the size lives inside the block.
void heapFree(void* udata, void* pointer)
{
    if (!pointer)
        return;
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    heap->bytes -= blockSize(pointer);
    std::free(static_cast<unsigned char*>(pointer) - kSizeHeader);
}

// Keeps the contract of realloc: null allocates, size zero frees, and on failure the old block
// stays valid with its header and the total unchanged.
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
    // Only growth is checked, so shrinking still works at the limit or past the deadline. The
    // limit is compared with the increase, but lateness with the whole new size: growing from 60
    // KiB to 70 KiB counts as a 70 KiB block.
    if (size > old && (size - old > heap->limit - std::min(heap->limit, heap->bytes) || refusedAsLate(heap, size)))
        return nullptr;
    auto* block = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(pointer) - kSizeHeader, size + kSizeHeader));
    if (!block)
        return nullptr;
    // realloc carried the old header along, so the new size must replace it or later frees would
    // subtract the wrong amount.
    std::memcpy(block, &size, sizeof size);
    heap->bytes = heap->bytes - old + size;
    return block + kSizeHeader;
}

// The library's default handler aborts the process; ours gives the heap up and throws.
// Heaps given up after a fatal error: their state is unknown, so they are never destroyed, but
// they stay reachable for the life of the process.
std::mutex abandonedLock;
// Shared by all engines of the process, so it is touched only while abandonedLock is held.
std::vector<ScriptEngine::Heap*>& abandonedHeaps()
{
    static auto* heaps = new std::vector<ScriptEngine::Heap*>; // never destroyed
    return *heaps;
}

[[noreturn]] void fatalHandler(void* udata, const char* message)
{
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    // The flag must be set before the throw: stack guards read it while the exception unwinds and
    // then leave the heap alone.
    heap->fatal = true;
    {
        std::lock_guard<std::mutex> hold(abandonedLock);
        abandonedHeaps().push_back(heap);
    }
    throw ScriptEngineError(std::string("Script engine fatal error: ") + (message ? message : ""));
}

// Only the text is lowered, so the suffix must be given in lower case.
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

// Drops the lines that hold both "[anon]" and " internal", and cuts a trailing "preventsyield"
// from the others. A line "at f (a.js:1) preventsyield" becomes "at f (a.js:1) ", with the space
// kept. Each line that stays ends in a newline, even if the last one had none.
std::string cleanCallStack(const std::string& stack)
{
    std::string cleaned;
    std::size_t start = 0;
    while (start < stack.size()) {
        std::size_t end = stack.find('\n', start);
        if (end == std::string::npos)
            end = stack.size();
        std::string line = stack.substr(start, end - start);
        // For a last line without a newline this is one past the size, which ends the loop.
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

// Whole seconds are written without decimals: 5000 ms gives "5", while 1500 ms gives "1.500000".
std::string timeLimitMessage(std::chrono::milliseconds limit)
{
    const auto milliseconds = limit.count();
    const std::string amount = milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000)
                                                        : std::to_string(static_cast<double>(milliseconds) / 1000.0);
    return "Script evaluation exceeded the time limit of " + amount + " seconds.";
}

} // namespace

namespace script {

// Returns 1 once the deadline stored by evaluateHere has passed, and notes it in timedOut so that
// the time limit is reported instead of the error that ended the script. A deadline of 0 means
// that no evaluation runs and does not count as passed.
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

// The stack is cleaned on construction. One that comes from the child was already cleaned there
// and passes through a second time.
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
        // Throwing here means the destructor does not run, so it can rely on heap_ and its context
        // being there.
        if (!heap_ || !heap_->context || heap_->fatal)
            throw ScriptEngineError("Failed to create context");
        height_ = duk_get_top(heap_->context);
    }
    ~StackGuard()
    {
        if (heap_->fatal)
            return;
        // Only a higher stack is cut; setting a larger top would push undefined values instead.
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

// A heap with the fatal flag is skipped, because abandonedHeaps still holds its pointer.
ScriptEngine::~ScriptEngine()
{
    if (heap_ && !heap_->fatal) {
        if (heap_->context)
            duk_destroy_heap(heap_->context);
        delete heap_;
    }
}

// Replaces the current heap, if there is one, with a new one, so variables defined before are
// gone.
void ScriptEngine::createContext()
{
    std::lock_guard<std::recursive_timed_mutex> hold(lock_);
    // Bit 2 alone makes defined properties enumerable but neither writable nor configurable, which
    // is what makes the variables read-only to scripts.
    attributeMask_ = 2;
    if (heap_ && !heap_->fatal) {
        if (heap_->context)
            duk_destroy_heap(heap_->context);
        delete heap_;
    }
    // Cleared before the new heap is made, so that a failure leaves null and later calls throw
    // instead of using the deleted one.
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
        // The heap stash is out of reach of script code, so a script cannot see or change this
        // pointer.
        duk_push_pointer(context, this);
        duk_put_prop_string(context, -2, "_engine_");
        duk_push_global_object(context);
        duk_push_string(context, "global");
        duk_push_global_object(context);
        // The stack is stash, global object, key, value, so index -3 is the global object. It gets
        // a property "global" that refers to itself, as writable and configurable but hidden from
        // enumeration.
        duk_def_prop(context, -3,
                     DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                         DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
        duk_set_top(context, 0);
        duk_gc(context, 0);
    } catch (const ScriptEngineError&) {
        // These calls run unprotected, so their errors go to the fatal handler, which has already
        // put the heap in the abandoned list. It must not be deleted here.
        heap_ = nullptr;
        throw ScriptEngineError("Failed to create context");
    }
}

// Walks the path part of a selector from the global object, creates the objects that are missing,
// and returns the last name. For the path "a.b" it leaves the global object, a and b on the value
// stack, with b on top for define to use. An empty path leaves just the global object, so the name
// becomes a global variable. The values stay on the stack even when this throws; the caller's
// StackGuard removes them.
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
        // Catches a leading dot and doubled dots: in "a..b" the second dot finds no component.
        if (component.empty())
            throw ScriptEngineError("Invalid name: ''");
        // An existing object is reused, so that node.a and node.b end up as two properties of the
        // same node.
        if (!duk_has_prop_lstring(context, -1, component.data(), component.size())) {
            duk_push_lstring(context, component.data(), component.size());
            duk_push_object(context);
            duk_def_prop(context, -3, DUK_DEFPROP_HAVE_VALUE | propertyFlags());
        }
        // The child goes on top of its parent and becomes the object in which the next component
        // is looked up.
        duk_get_prop_lstring(context, -1, component.data(), component.size());
        component.clear();
    };
    for (const char c : path) {
        if (c == '.') {
            step();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            component += c;
        } else {
            // The message holds the characters read before the bad one: the path "a-b" reports
            // 'a'.
            throw ScriptEngineError("Invalid name: '" + component + "'");
        }
    }
    // The last component has no dot behind it, so the loop has not taken its step yet.
    if (!path.empty())
        step();
    return name;
}

// The HAVE bits are always present, so an attribute missing from the mask is set to false rather
// than left as it was. Mask bits 1, 2 and 4 stand for writable, enumerable and configurable. FORCE
// lets a later definition replace a property that is not configurable.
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

// The push callback must push exactly one value: with the key below it, index -3 is then the
// object that resolveSelector left on top. The lock is taken again inside resolveSelector, which
// is why it has to be recursive.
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
    // Capturing by reference is enough, because define calls the callback before it returns. The
    // explicit length keeps embedded zero characters.
    define(selector, [&text](duk_context* context) { duk_push_lstring(context, text.data(), text.size()); });
}

void ScriptEngine::defineBoolean(const std::string& selector, bool value)
{
    define(selector, [value](duk_context* context) { duk_push_boolean(context, value ? 1 : 0); });
}

// Script numbers are doubles, so values up to 2^53 are exact and larger ones may be rounded:
// 9007199254740993 arrives as 9007199254740992.
void ScriptEngine::defineUnsigned(const std::string& selector, std::uint64_t value)
{
    define(selector, [value](duk_context* context) { duk_push_number(context, static_cast<double>(value)); });
}

std::string ScriptEngine::evaluate(const std::string& code, const std::string& fileName)
{
    std::lock_guard<std::recursive_timed_mutex> hold(lock_);
    StackGuard guard(heap_);
    // An empty optional means only that no child could be started. Script errors and timeouts
    // leave as exceptions, so a script that failed in the child is not run again here.
    if (std::optional<std::string> text = evaluateInChild(code, fileName, guard.height()))
        return *std::move(text);
    return evaluateHere(code, fileName, guard.height());
}

namespace {

// Writes the size as eight bytes in native order, which suffices because both ends are the same
// program. The result "ab" with an empty stack makes a reply of 1 + 10 + 8 = 19 bytes.
void appendSized(std::string& reply, const std::string& text)
{
    const std::uint64_t size = text.size();
    reply.append(reinterpret_cast<const char*>(&size), sizeof size);
    reply += text;
}

// Takes one text off the front of the reply. False when the eight size bytes or the text they
// announce are cut short.
bool takeSized(std::string_view& reply, std::string& text)
{
    std::uint64_t size = 0;
    if (reply.size() < sizeof size)
        return false;
    std::memcpy(&size, reply.data(), sizeof size);
    reply.remove_prefix(sizeof size);
    if (reply.size() < size)
        return false;
    text.assign(reply.data(), static_cast<std::size_t>(size));
    reply.remove_prefix(static_cast<std::size_t>(size));
    return true;
}

bool writeAll(int descriptor, const std::string& bytes)
{
    std::size_t written = 0;
    // A pipe may accept only part of a long reply, so the rest is sent in further rounds.
    while (written < bytes.size()) {
        const ssize_t n = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for the child in either case, so that no zombie process remains. Its exit status is not
// looked at; the completeness of the reply decides.
void endChild(pid_t child, bool kill)
{
    if (kill)
        ::kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

// The evaluation runs in a child process, so that the time limit holds whatever the script
// does: a built-in of the library (an array join, a string search) runs below the executor's
// deadline check and cannot be stopped from inside, but a child can be ended. Each naming
// operation evaluates once on a fresh engine, so what the script leaves in its heap is not
// needed afterwards. Empty when no child can be started; the evaluation then runs here.
std::optional<std::string> ScriptEngine::evaluateInChild(const std::string& code, const std::string& fileName,
                                                         int baseHeight)
{
    // Taken before the fork, so the time to start the child counts towards the limit.
    const auto start = Clock::now();
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        try {
            // The letter tells the parent what follows: R a result, S a script error with its
            // stack, E an engine error, X another standard exception.
            char kind = 'R';
            std::string text;
            std::string stack;
            try {
                // The child works on its copy of the heap, so nothing the script does changes the
                // parent's engine.
                text = evaluateHere(code, fileName, baseHeight);
            } catch (const ScriptError& error) {
                kind = 'S';
                text = error.what();
                stack = error.callStack();
            } catch (const ScriptEngineError& error) {
                kind = 'E';
                text = error.what();
            } catch (const std::exception& error) {
                kind = 'X';
                text = error.what();
            }
            std::string reply(1, kind);
            appendSized(reply, text);
            appendSized(reply, stack);
            // _exit skips exit handlers, static destructors and the flushing of stdio buffers, all
            // of which belong to the parent and would otherwise run or be written twice.
            _exit(writeAll(pipeEnds[1], reply) ? 0 : 1);
        } catch (...) {
            _exit(1);
        }
    }
    // While the parent kept its own write end open, read would not report the end of the data
    // after the child exits.
    close(pipeEnds[1]);
    struct CloseOnExit {
        int descriptor;
        ~CloseOnExit() { close(descriptor); }
    } readEnd{pipeEnds[0]};

    const auto deadline = start + timeLimit_;
    std::string reply;
    std::vector<char> block(std::size_t{1} << 16);
    for (;;) {
        // Rounded down to whole milliseconds, so less than one millisecond left already counts as
        // none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            endChild(child, true);
            throw ScriptError(timeLimitMessage(timeLimit_), "");
        }
        pollfd wait{readEnd.descriptor, POLLIN, 0};
        // Waits at most a second at a time and then works out the rest anew, which also keeps the
        // value within an int: 3500 ms left means a first wait of 1000.
        const int ready = poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            endChild(child, true);
            throw ScriptError("Script evaluation failed: the evaluating process could not be watched.", "");
        }
        if (ready <= 0)
            continue;
        const ssize_t n = read(readEnd.descriptor, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the child closed its end by exiting. A read error ends the loop too, and the
        // checks below then judge what has arrived.
        if (n <= 0)
            break;
        reply.append(block.data(), static_cast<std::size_t>(n));
    }
    // Waiting comes after reading to the end: a child with a reply larger than the pipe can hold
    // would block in write and not exit.
    endChild(child, false);

    // A child that died before its reply was whole (a crash, the system ending it) gives none.
    std::string_view rest(reply);
    // Skips the kind letter, which is read from reply itself further down.
    if (!rest.empty())
        rest.remove_prefix(1);
    std::string text;
    std::string stack;
    if (reply.empty() || !takeSized(rest, text) || !takeSized(rest, stack))
        throw ScriptError("Script evaluation ended abnormally.", "");
    switch (reply[0]) {
    case 'R': return text;
    case 'S': throw ScriptError(text, stack);
    case 'E': throw ScriptEngineError(text);
    default: throw ScriptError(text, "");
    }
}

// Compiles and runs the script on this heap. The caller holds the lock and a StackGuard, whose
// height is passed on so that the error path can tell whether an error value was pushed.
std::string ScriptEngine::evaluateHere(const std::string& code, const std::string& fileName, int baseHeight)
{
    duk_context* context = heap_->context;

    // The deadline covers compiling, running and the conversion of the result.
    heap_->timedOut = false;
    // In the child this is computed after the fork, so it is not earlier than the parent's own
    // deadline.
    heap_->deadline.store(nowNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeLimit_).count(),
                          std::memory_order_relaxed);
    // Resets the deadline on exceptions as well. Left in place, it would make later definitions
    // with large values fail as late.
    struct DeadlineOff {
        Heap* heap;
        ~DeadlineOff() { heap->deadline.store(0, std::memory_order_relaxed); }
    } deadlineOff{heap_};

    duk_require_stack(context, 2);
    duk_push_lstring(context, code.data(), code.size());
    duk_push_lstring(context, fileName.data(), fileName.size());
    // Compiling replaces source and file name with a function, and the call replaces that with its
    // result. If either fails, the error is on top instead. The EVAL flag makes the completion
    // value the result, and SHEBANG accepts a first line starting with "#!".
    if (duk_pcompile(context, DUK_COMPILE_EVAL | DUK_COMPILE_SHEBANG) != 0 || duk_pcall(context, 0) != DUK_EXEC_SUCCESS)
        throwEvaluationError(baseHeight);

    duk_size_t length = 0;
    // Converting an object may run its toString in the script. The safe variant turns an error
    // thrown there into text instead of letting it escape.
    const char* text = duk_safe_to_lstring(context, -1, &length);
    // Checked after the conversion, because that may run out of time too, and because a script can
    // catch the error that was meant to end it.
    if (heap_->timedOut)
        throw ScriptError(timeLimitMessage(timeLimit_), "");
    return text && length ? std::string(text, length) : std::string();
}

// Leaves by an exception on every path. The timeout is tested first, since the error on the stack
// is then only a consequence of it.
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
    // A script may throw any value; a plain string or number has no call stack to read.
    if (duk_is_object(context, -1)) {
        // The error's own "stack" may be a script getter, so it is read in protected mode.
        duk_dup(context, -1);
        // The call takes the copy as its argument and leaves one value, the stack text or the
        // error of a failed read, so a single pop restores the height.
        if (duk_safe_call(context, readCallStack, nullptr, 1, 1) == DUK_EXEC_SUCCESS && duk_is_string(context, -1))
            stack = duk_get_string(context, -1);
        duk_pop(context);
    }
    duk_dup(context, -1);
    // Copied into a std::string now, because the guard removes the value from the stack as the
    // exception passes.
    const std::string message = duk_safe_to_string(context, -1);
    throw ScriptError(message, stack);
}

namespace {

class ScriptEngineFactory : public IScriptEngineFactory {
public:
    // Each engine has its own heap, so variables defined for one script are not visible to
    // another.
    std::unique_ptr<IScriptEngine> createEngine() override { return std::make_unique<ScriptEngine>(); }
};

} // namespace

std::shared_ptr<IScriptEngineFactory> makeScriptEngineFactory() { return std::make_shared<ScriptEngineFactory>(); }

} // namespace qvnx
