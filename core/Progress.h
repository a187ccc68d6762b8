#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The progress channel: one line per event on the progress sink (see progressStream() in
// core/Log.h), each ended with a flushing line end. Lines with a value read
//   keyword "value"
// with the value in the default formatting of a double; "keepalive" stands alone.

void progressExecute(const std::string& commandName);
void progressClocked(double seconds);
void progressUpdate(double percent);
void progressKeepalive();

namespace qvn {

// Progress callback handed to long geometry operations; receives percentages 0 to 100.
class CommonProgressUpdate {
public:
    virtual void update(double percent) = 0;
    virtual ~CommonProgressUpdate() = default;
};

// Maps the percentages of one step of a long operation into the percentage of the whole
// and forwards them: the whole is `totalUnits`, the steps before this one did `unitsDone`
// and this one does `stepUnits`. Only a rise of more than 0.1 over the last forwarded
// percentage is forwarded; without a target (or with no units) nothing is.
class OverallProgressUpdate : public CommonProgressUpdate {
public:
    explicit OverallProgressUpdate(CommonProgressUpdate* target) : target_(target) {}
    void update(double percent) override;

    // The step that starts does `units`.
    void beginStep(std::uint64_t units) { stepUnits = units; }
    // The step's units count as done.
    void endStep()
    {
        unitsDone += stepUnits;
        stepUnits = 0;
    }

    std::uint64_t totalUnits = 0;
    std::uint64_t unitsDone = 0;
    std::uint64_t stepUnits = 0;
    double lastReported = 0.0;

private:
    CommonProgressUpdate* target_;
};

} // namespace qvn

namespace qvnx {

// Receives progress from long operations. Labels are for listeners that show them.
class ProgressListener {
public:
    // A new range of values starts (callers pass 0 and 100).
    virtual void begin(double from, double to, const std::string& label) = 0;
    // Stage `index` (from 0) of `count` starts; each stage then reports 0 to 100.
    virtual void beginStage(std::uint32_t index, std::uint32_t count, const std::string& label) = 0;
    virtual void finish() = 0;
    // The current value inside the range; returns the value as the listener shows it.
    virtual double progress(double value) = 0;
    virtual ~ProgressListener() = default;
};

// Draws a 40-cell bar on the info stream at level 3, redrawn only when the whole percent
// changes: "\r" + percent right-aligned in 3 + "% [" + cells + "]".
class ConsoleProgressBar : public ProgressListener {
public:
    ConsoleProgressBar() = default;
    ConsoleProgressBar(const ConsoleProgressBar&) = delete;
    ConsoleProgressBar& operator=(const ConsoleProgressBar&) = delete;
    // Ends a bar line that is still open, so that what is written next starts a line.
    ~ConsoleProgressBar() override;

    void begin(double from, double to, const std::string& label) override;
    void beginStage(std::uint32_t index, std::uint32_t count, const std::string& label) override;
    // Draws the full bar with its line end, unless progress has just drawn and ended it.
    void finish() override;
    // Redraws the bar when the whole percent changed; a full bar (100%) ends its line, since
    // nothing more is drawn on it and a message that follows must not be glued to it.
    double progress(double value) override;

private:
    double start_ = 0.0;
    double end_ = 0.0;
    double scale_ = 1.0;
    std::int32_t lastPercentShown_ = 0;
    // A bar is drawn on the current line without its line end.
    bool lineOpen_ = false;
    // The last line drawn is the full bar, ended.
    bool fullBarEnded_ = false;
};

// Turns the reports of a whole compaction run into progress-channel lines ("update" with
// the overall percent, "keepalive" after more than 10 s without a line) and forwards every
// call to an optional inner listener.
//
// The overall percent of one run never goes back: every line is above the last one written.
// A wrapper made over another wrapper is one phase of that wrapper's run: its percents 0 to
// 100 map into the outer wrapper's current stage range, its lines go out through the outer
// one (whose last percent and last line they share), and its inner listener is the outer
// one's. So a driver that runs others (the file-size run, the command around the drivers and
// the exports) hands its wrapper down and the whole run reads as one rising percent.
//
// The outermost wrapper alive is the process's open run: progressHeartbeat() tests its
// keepalive from any thread, for long steps that make no listener call.
class ProgressListenerWrapper : public ProgressListener {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `inner` is not owned and may be null; a wrapper makes this one a phase of it.
    // `clock` defaults to the steady clock; tests pass their own.
    explicit ProgressListenerWrapper(ProgressListener* inner, Clock clock = {});
    ProgressListenerWrapper(const ProgressListenerWrapper&) = delete;
    ProgressListenerWrapper& operator=(const ProgressListenerWrapper&) = delete;
    ~ProgressListenerWrapper() override;

    void begin(double from, double to, const std::string& label) override;
    void beginStage(std::uint32_t index, std::uint32_t count, const std::string& label) override;
    void finish() override;
    double progress(double value) override;

    // The next part of the run maps to the range from the old high to `newHigh`, split into
    // `stageCount` stages of 0 to 100 each.
    void setStageRange(double newHigh, std::int32_t stageCount);
    // Writes `percent` when it exceeds the last percent written, which it becomes.
    void emitUpdate(double percent);

    // The listener the steps of a phase report to directly (the console bar, or none).
    ProgressListener* innerListener() const { return inner_; }
    // A keepalive is due after more than this many milliseconds without a line (10000; tests
    // shorten it). On a phase it sets the interval of its run.
    void setKeepaliveInterval(std::int64_t milliseconds);

    // Called by progressHeartbeat() on the open run.
    void heartbeat();

private:
    void keepaliveCheck();
    void writeUpdate(double percent);
    // A phase's percent, mapped into this wrapper's current range.
    void writePhasePercent(double phasePercent);

    ProgressListenerWrapper* outer_ = nullptr;
    ProgressListener* inner_;
    Clock clock_;
    std::chrono::steady_clock::time_point lastLine_;
    std::int64_t keepaliveIntervalMs_ = 10000;
    double low_ = 0.0;
    double high_ = 0.0;
    double lastValue_ = 0.0;
    double lastPercentWritten_ = 0.0;
    std::int32_t stageCount_ = 1;
    std::int32_t stageIndex_ = 0;
};

// Tests the keepalive of the open run (the outermost progress wrapper alive), if there is
// one. Long steps that make no listener call (texture encoding, a run of the KTX2 encoder
// program, a wait on a child process) call it now and then; safe from any thread.
void progressHeartbeat();

// The stride of progressHeartbeatAt in loops whose items take a fraction of a microsecond to
// a few microseconds: a test every 65,536 items.
inline constexpr std::uint64_t kHeartbeatStride = std::uint64_t(1) << 16;
// The stride in loops whose items take microseconds each (a closest-point query, a triangle
// tested against the triangles of its cells): a test every 4,096 items.
inline constexpr std::uint64_t kShortHeartbeatStride = 4096;

// progressHeartbeat() on every `stride`-th item of a long loop (items 0, stride, 2 stride …),
// so that a loop over millions of items tests the keepalive now and then at no cost worth
// counting. Safe from any thread of a parallel loop.
inline void progressHeartbeatAt(std::uint64_t item, std::uint64_t stride)
{
    if (stride == 0 || item % stride == 0)
        progressHeartbeat();
}

// Adapts a geometry-library progress callback to a listener; does nothing without one.
class ProgressBarUpdateFunc : public qvn::CommonProgressUpdate {
public:
    explicit ProgressBarUpdateFunc(ProgressListener* listener) : listener_(listener) {}
    void update(double percent) override;

private:
    ProgressListener* listener_;
};

} // namespace qvnx
