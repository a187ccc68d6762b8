/*
 * Writes progress lines for a reading program, draws a console bar, and turns nested progress
 * reports into one rising percent. A report enters a ProgressListenerWrapper, goes to the inner
 * listener first, is mapped into the current stage range and, if the whole percent rose, climbs
 * through the outer wrappers until the outermost writes the line. Reports that cause no line test
 * the keepalive instead. The outermost wrapper holds the time of the last line, guarded by one
 * process-wide lock because heartbeats come from other threads. A range must be set with
 * setStageRange before progress can produce update lines.
 */
#include "core/Progress.h"

#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// A value in the default formatting of a double, whatever flags the sink carries.
std::string formatDouble(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

void writeProgressLine(const char* keyword, const std::string& value)
{
    progressStream() << keyword << " \"" << value << "\"" << std::endl;
}

} // namespace

// These four write at once; the channel lock and the time of the last line are handled by the
// wrapper around its own calls.
void progressExecute(const std::string& commandName) { writeProgressLine("execute", commandName); }
void progressClocked(double seconds) { writeProgressLine("clocked", formatDouble(seconds)); }
void progressUpdate(double percent) { writeProgressLine("update", formatDouble(percent)); }
void progressKeepalive() { progressStream() << "keepalive" << std::endl; }

namespace qvn {

void OverallProgressUpdate::update(double percent)
{
    if (target_ == nullptr || totalUnits == 0)
        return;
    // Progress inside a step is cut to whole units. With 200 units in total, 50 done, a step of
    // 100 and percent 33.3, stepDone is 33 and the value (50 + 33) * 100 / 200 = 41.5.
    const double stepDone = std::trunc(double(stepUnits) * percent / 100.0);
    const double value = (double(unitsDone) + stepDone) * 100.0 / double(totalUnits);
    if (value - lastReported > 0.1) {
        target_->update(value);
        lastReported = value;
    }
}

} // namespace qvn

namespace qvnx {

ConsoleProgressBar::~ConsoleProgressBar()
{
    // Both flags must hold: this bar left its line open, and the shared console flag, which
    // another bar can clear, still says so.
    if (lineOpen_ && qvn::consoleLineOpen())
        infoStream(3) << std::endl;
    qvn::setConsoleLineOpen(false);
}

void ConsoleProgressBar::begin(double from, double to, const std::string&)
{
    start_ = from;
    end_ = to;
    scale_ = 1.0 / (to - from);
    // Starting from 0 means that values below 1% draw nothing; the first bar appears once the
    // whole percent differs from 0.
    lastPercentShown_ = 0;
    fullBarEnded_ = false;
}

void ConsoleProgressBar::beginStage(std::uint32_t index, std::uint32_t count, const std::string& label)
{
    // Stage value x of 0..100 then shows as (x + 100 * index) / count.
    const double stage = static_cast<double>(index);
    // Stage 1 of 4 gets the range -100 to 300, so its value 50 shows as 150 * 100 / 400 = 37.5
    // percent.
    begin(-100.0 * stage, 100.0 * (static_cast<double>(count) - stage), label);
}

double ConsoleProgressBar::progress(double value)
{
    double percent = (value - start_) * 100.0 * scale_;
    // An empty range makes scale_ infinite, and 0 times infinity is NaN. Clamping would let NaN
    // through to the integer conversion below, which is undefined for it.
    if (std::isnan(percent))
        percent = 0.0;
    percent = std::clamp(percent, 0.0, 100.0);
    const double whole = std::floor(percent);
    if (whole == static_cast<double>(lastPercentShown_))
        return whole;
    lastPercentShown_ = static_cast<std::int32_t>(whole);

    // The carriage return goes back to the line start; the padded percent and the fixed 40 cells
    // give every bar the same width, so the new one covers the old.
    infoStream(3) << "\r";
    char head[8];
    std::snprintf(head, sizeof head, "%3d", lastPercentShown_);
    // A cell stands for 2.5 percent, so 37.5 fills 15. The clamp above keeps cells at 40 or less;
    // otherwise 40 - cells would wrap around.
    const auto cells = static_cast<std::size_t>(std::floor(percent / 2.5));
    std::string bar = std::string(head) + "% [" + std::string(cells, 'x') + std::string(40 - cells, '_') + "]";
    fullBarEnded_ = lastPercentShown_ == 100;
    lineOpen_ = !fullBarEnded_;
    if (fullBarEnded_)
        infoStream(3) << bar << std::endl;
    else
        infoStream(3) << bar << std::flush;
    qvn::setConsoleLineOpen(lineOpen_);
    return whole;
}

void ConsoleProgressBar::finish()
{
    if (!fullBarEnded_)
        infoStream(3) << "\r"
                      << "100% [" << std::string(40, 'x') << "]" << std::endl;
    lineOpen_ = false;
    qvn::setConsoleLineOpen(false);
    fullBarEnded_ = false;
}

namespace {

// The open run and the lock that keeps its lines and its clock of the last line whole while
// heartbeats arrive from other threads. Recursive: a phase writes through its run.
std::recursive_mutex& channelMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Read and change this pointer only while holding channelMutex().
ProgressListenerWrapper*& openRun()
{
    static ProgressListenerWrapper* run = nullptr;
    return run;
}

} // namespace

// A phase takes over the outer wrapper's inner listener, so its reports reach the bar directly and
// not a second time through the outer wrapper. The initialisers rely on the declaration order of
// the members: outer_ before inner_, and clock_ before lastLine_, which calls it.
ProgressListenerWrapper::ProgressListenerWrapper(ProgressListener* inner, Clock clock)
    : outer_(dynamic_cast<ProgressListenerWrapper*>(inner)), inner_(outer_ ? outer_->inner_ : inner),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })), lastLine_(clock_())
{
    if (outer_ == nullptr) {
        const std::lock_guard<std::recursive_mutex> lock(channelMutex());
        if (openRun() == nullptr)
            openRun() = this;
    }
}

ProgressListenerWrapper::~ProgressListenerWrapper()
{
    // Taking the lock waits for a heartbeat that is still using this run. A phase keeps a plain
    // pointer to its outer wrapper, so it must be gone before that one is.
    const std::lock_guard<std::recursive_mutex> lock(channelMutex());
    if (openRun() == this)
        openRun() = nullptr;
}

void ProgressListenerWrapper::setKeepaliveInterval(std::int64_t milliseconds)
{
    if (outer_)
        outer_->setKeepaliveInterval(milliseconds);
    else
        keepaliveIntervalMs_ = milliseconds;
}

void ProgressListenerWrapper::keepaliveCheck()
{
    if (outer_) {
        outer_->keepaliveCheck();
        return;
    }
    const std::lock_guard<std::recursive_mutex> lock(channelMutex());
    const auto now = clock_();
    // Fractions of a millisecond are dropped, so with the default interval a keepalive is due from
    // 10,001 ms on.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastLine_).count();
    if (elapsed > keepaliveIntervalMs_) {
        progressKeepalive();
        lastLine_ = now;
    }
}

void ProgressListenerWrapper::heartbeat() { keepaliveCheck(); }

void ProgressListenerWrapper::writeUpdate(double percent)
{
    if (outer_) {
        outer_->writePhasePercent(percent);
        return;
    }
    const std::lock_guard<std::recursive_mutex> lock(channelMutex());
    progressUpdate(percent);
    lastLine_ = clock_();
}

void ProgressListenerWrapper::writePhasePercent(double phasePercent)
{
    // With a range of 40 to 60, a phase percent of 50 gives 50, and 52 gives 50.4, floored to 50,
    // so the second writes no update.
    const double overall = std::floor(low_ + std::clamp(phasePercent, 0.0, 100.0) * 0.01 * (high_ - low_));
    if (overall > lastPercentWritten_) {
        writeUpdate(overall);
        lastPercentWritten_ = overall;
    } else {
        keepaliveCheck();
    }
}

void ProgressListenerWrapper::begin(double from, double to, const std::string& label)
{
    if (inner_)
        inner_->begin(from, to, label);
    keepaliveCheck();
}

void ProgressListenerWrapper::beginStage(std::uint32_t index, std::uint32_t count, const std::string& label)
{
    if (inner_)
        inner_->beginStage(index, count, label);
    keepaliveCheck();
}

void ProgressListenerWrapper::finish()
{
    if (inner_)
        inner_->finish();
    keepaliveCheck();
}

// Maps a stage value to the overall percent and returns it, whether or not a line was written.
// Values must not fall within a stage, since any drop counts as the start of the next one; the
// index stops at the last stage.
double ProgressListenerWrapper::progress(double value)
{
    double x = inner_ ? inner_->progress(value) : value;
    // A value that falls back means the next stage of the current range has started.
    if (x < lastValue_)
        stageIndex_ = std::min(stageIndex_ + 1, stageCount_ - 1);
    lastValue_ = x;
    const double count = static_cast<double>(stageCount_);
    // With a range of 20 to 60 and two stages, 50 in the second stage gives (0.5 + 0.25) * 40 + 20
    // = 50.
    const double overall =
        std::floor((static_cast<double>(stageIndex_) / count + x * 0.01 / count) * (high_ - low_) + low_);
    if (high_ > low_ && overall > lastPercentWritten_) {
        writeUpdate(overall);
        lastPercentWritten_ = overall;
    } else {
        keepaliveCheck();
    }
    return overall;
}

// Ranges join up: after setStageRange(30, 1), setStageRange(90, 2) covers 30 to 90. stageCount
// must be at least 1, because progress divides by it.
void ProgressListenerWrapper::setStageRange(double newHigh, std::int32_t stageCount)
{
    const double oldHigh = high_;
    low_ = oldHigh;
    high_ = newHigh;
    stageIndex_ = 0;
    stageCount_ = stageCount;
    if (lastValue_ < 100.0) {
        // Close the previous phase at its high end.
        const double reached = std::floor(oldHigh);
        if (reached > lastPercentWritten_) {
            writeUpdate(reached);
            lastPercentWritten_ = reached;
        }
    }
    // Without this reset, the first low value of the new range would look like a fall and skip
    // stage 0.
    lastValue_ = 0.0;
}

void ProgressListenerWrapper::emitUpdate(double percent)
{
    // The percent is neither floored nor mapped into this wrapper's own range; on a phase, the
    // outer wrapper still maps it into its range.
    if (percent > lastPercentWritten_) {
        writeUpdate(percent);
        lastPercentWritten_ = percent;
    }
}

void progressHeartbeat()
{
    // The lock is held during the heartbeat so that the run cannot be destroyed meanwhile;
    // keepaliveCheck locks again, which the recursive mutex allows.
    const std::lock_guard<std::recursive_mutex> lock(channelMutex());
    if (ProgressListenerWrapper* run = openRun())
        run->heartbeat();
}

void ProgressBarUpdateFunc::update(double percent)
{
    if (listener_)
        listener_->progress(percent);
}

} // namespace qvnx
