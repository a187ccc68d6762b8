#include "core/Log.h"

#include "core/SettingsAccess.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>

namespace {

// A stream buffer that accepts and drops every character.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

class IgnorantStream : public std::ostream {
public:
    IgnorantStream() : std::ostream(&buffer_) {}

private:
    NullBuffer buffer_;
};

struct LogState {
    IgnorantStream ignorant;
    int verbosity = 3;
    std::ostream* errorSink = &std::cerr;
    std::ostream* infoSink = &std::cout;
    std::ostream* warningSink = &std::cout;
    std::ostream* progressSink = nullptr;
    // Sink files by exact name; failed entries stay so the failure is reported once.
    std::map<std::string, std::unique_ptr<std::ofstream>> files;
};

// Constructed on first use and never destroyed before the streams that may still write
// into it at exit; the file streams are flushed and closed by the at-exit step below.
LogState& state()
{
    static LogState* instance = [] {
        auto* created = new LogState();
        std::atexit([] {
            for (auto& entry : state().files)
                if (entry.second)
                    entry.second->close();
        });
        return created;
    }();
    return *instance;
}

bool shown(int level) { return level != 0 && level <= state().verbosity; }

std::atomic<std::uint64_t> errorMessages{0};

std::atomic<bool> openConsoleLine{false};

// Counts an error message of the given level, whether the verbosity shows it or not.
void countError(int level)
{
    if (level != 0)
        errorMessages.fetch_add(1, std::memory_order_relaxed);
}

// The recording the calling thread's levelled streams write into, if any.
thread_local qvn::LogRecording* activeRecording = nullptr;

// A stream buffer that appends to the calling thread's active recording under one sink.
class RecordingBuffer : public std::streambuf {
public:
    explicit RecordingBuffer(qvn::LogRecording::Sink sink) : sink_(sink) {}

protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            const char c = traits_type::to_char_type(ch);
            xsputn(&c, 1);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        if (activeRecording && count > 0)
            activeRecording->append(sink_, text, static_cast<std::size_t>(count));
        return count;
    }

private:
    qvn::LogRecording::Sink sink_;
};

struct RecordingStreams {
    RecordingBuffer errorBuffer{qvn::LogRecording::Sink::kError};
    RecordingBuffer warningBuffer{qvn::LogRecording::Sink::kWarning};
    RecordingBuffer infoBuffer{qvn::LogRecording::Sink::kInfo};
    std::ostream error{&errorBuffer};
    std::ostream warning{&warningBuffer};
    std::ostream info{&infoBuffer};
};

RecordingStreams& recordingStreams()
{
    thread_local RecordingStreams streams;
    return streams;
}

// The sinks the levelled streams of the calling thread write to.
std::ostream& errorSink() { return activeRecording ? recordingStreams().error : *state().errorSink; }
std::ostream& warningSink() { return activeRecording ? recordingStreams().warning : *state().warningSink; }
std::ostream& infoSink() { return activeRecording ? recordingStreams().info : *state().infoSink; }

// Ends the progress bar's open line before a message written straight to a sink (a recorded
// message reaches its sink later, when the bar may have moved on).
void endOpenConsoleLine()
{
    if (!activeRecording && openConsoleLine.exchange(false))
        *state().infoSink << std::endl;
}

bool colourWritten = false;
std::ostream* colouredSink = nullptr;

} // namespace

namespace qvn {

int getVerbosity() { return state().verbosity; }
void setVerbosity(int verbosity) { state().verbosity = verbosity; }

std::ostream& getErrorStream() { return *state().errorSink; }
std::ostream& getInfoStream() { return *state().infoSink; }
std::ostream& getWarningStream() { return *state().warningSink; }
void setErrorStream(std::ostream& sink) { state().errorSink = &sink; }
void setInfoStream(std::ostream& sink) { state().infoSink = &sink; }
void setWarningStream(std::ostream& sink) { state().warningSink = &sink; }

std::ostream& ignorantStream() { return state().ignorant; }

std::uint64_t errorMessageCount() { return errorMessages.load(std::memory_order_relaxed); }

bool consoleLineOpen() { return openConsoleLine.load(); }
void setConsoleLineOpen(bool open) { openConsoleLine.store(open); }

std::ostream& logError(int level)
{
    countError(level);
    if (!shown(level))
        return state().ignorant;
    endOpenConsoleLine();
    return errorSink() << "ERROR: ";
}

std::ostream& logWarning(int level)
{
    if (!shown(level))
        return state().ignorant;
    endOpenConsoleLine();
    return warningSink() << "WARNING: ";
}

std::ostream& logInfo(int level)
{
    if (!shown(level))
        return state().ignorant;
    return infoSink();
}

void resetLogState()
{
    LogState& s = state();
    s.verbosity = 3;
    s.errorSink = &std::cerr;
    s.infoSink = &std::cout;
    s.warningSink = &std::cout;
    s.progressSink = nullptr;
    for (auto& entry : s.files)
        if (entry.second)
            entry.second->close();
    s.files.clear();
}

void LogRecording::append(Sink sink, const char* text, std::size_t size)
{
    if (pieces_.empty() || pieces_.back().first != sink)
        pieces_.emplace_back(sink, std::string());
    pieces_.back().second.append(text, size);
}

void LogRecording::replay()
{
    for (const auto& [sink, text] : pieces_) {
        std::ostream& out = sink == Sink::kError     ? *state().errorSink
                            : sink == Sink::kWarning ? *state().warningSink
                                                     : *state().infoSink;
        out << text << std::flush;
    }
    pieces_.clear();
}

ScopedLogRecording::ScopedLogRecording(LogRecording& recording) : previous_(activeRecording)
{
    activeRecording = &recording;
}

ScopedLogRecording::~ScopedLogRecording() { activeRecording = previous_; }

} // namespace qvn

std::ostream& errorStream(int level)
{
    countError(level);
    if (!shown(level))
        return state().ignorant;
    endOpenConsoleLine();
    std::ostream& sink = errorSink();
    ConsoleColor& colour = ConsoleColor::instance();
    colour.setLevelColor(1, sink);
    sink << "ERROR: ";
    colour.restore(sink);
    return sink;
}

std::ostream& warningStream(int level)
{
    if (!shown(level))
        return state().ignorant;
    endOpenConsoleLine();
    std::ostream& sink = warningSink();
    ConsoleColor& colour = ConsoleColor::instance();
    colour.setLevelColor(3, sink);
    sink << "WARNING: ";
    colour.restore(sink);
    return sink;
}

std::ostream& infoStream(int level)
{
    if (!shown(level))
        return state().ignorant;
    return infoSink();
}

std::ostream& streamByName(const std::string& name)
{
    LogState& s = state();
    if (name == "none")
        return s.ignorant;
    if (name == "stdout")
        return std::cout;
    if (name == "stderr")
        return std::cerr;

    auto found = s.files.find(name);
    if (found != s.files.end()) {
        if (found->second && found->second->is_open())
            return *found->second;
        return s.ignorant;
    }
    auto file = std::make_unique<std::ofstream>(name, std::ios::out | std::ios::trunc);
    std::ofstream* opened = file.get();
    s.files.emplace(name, std::move(file));
    if (opened->is_open())
        return *opened;
    if (s.verbosity >= 1)
        errorStream(1) << "Error opening " << name << std::endl;
    return s.ignorant;
}

void setErrorStreamByName(const std::string& name) { qvn::setErrorStream(streamByName(name)); }
void setInfoStreamByName(const std::string& name) { qvn::setInfoStream(streamByName(name)); }
void setWarningStreamByName(const std::string& name) { qvn::setWarningStream(streamByName(name)); }
void setProgressStreamByName(const std::string& name) { state().progressSink = &streamByName(name); }

std::ostream& progressStream()
{
    LogState& s = state();
    return s.progressSink ? *s.progressSink : s.ignorant;
}

int configuredInfoLevel() { return qvn::Service<qvnx::ISettingsAccess>::get().infoLevel(); }

ConsoleColor& ConsoleColor::instance()
{
    static ConsoleColor* colour = [] {
        std::atexit([] {
            if (colourWritten && colouredSink)
                *colouredSink << "\x1b[0m" << std::flush;
        });
        return new ConsoleColor();
    }();
    return *colour;
}

const char* ConsoleColor::levelCode(int level)
{
    switch (level) {
    case 1: return "\x1b[91m";
    case 2: return "\x1b[92m";
    case 3: return "\x1b[93m";
    case 4: return "\x1b[94m";
    case 5: return "\x1b[95m";
    case 6: return "\x1b[96m";
    case 7: return "\x1b[37m";
    default: return "\x1b[30m";
    }
}

bool ConsoleColor::usesColour(std::ostream& sink) const
{
    if (&sink == &std::cout)
        return isatty(STDOUT_FILENO) == 1;
    if (&sink == &std::cerr)
        return isatty(STDERR_FILENO) == 1;
    return false;
}

void ConsoleColor::setLevelColor(int level, std::ostream& sink)
{
    if (!usesColour(sink))
        return;
    sink << levelCode(level);
    colourWritten = true;
    colouredSink = &sink;
}

void ConsoleColor::restore(std::ostream& sink)
{
    if (!usesColour(sink))
        return;
    sink << "\x1b[0m";
}
