#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Levelled log streams. Two families share one set of sinks and one verbosity:
// the geometry library's qvn::logError/logWarning/logInfo and the application's
// errorStream/warningStream/infoStream, which also colour their prefixes on a terminal.
// A message at level L is shown when L != 0 and L <= verbosity; otherwise the
// discarding stream is returned and nothing (not even the prefix) is written.

namespace qvn {

int getVerbosity();
void setVerbosity(int verbosity);

std::ostream& getErrorStream();
std::ostream& getInfoStream();
std::ostream& getWarningStream();
void setErrorStream(std::ostream& sink);
void setInfoStream(std::ostream& sink);
void setWarningStream(std::ostream& sink);

std::ostream& logError(int level);
std::ostream& logWarning(int level);
std::ostream& logInfo(int level);

// How many error messages (logError or errorStream at a level other than 0) were asked for
// since the program started, shown or not. The FBX, USD and PLY formats fail a read during
// which their reader reported an error (formats/FileFormats.cpp); the other readers count
// their losses themselves (core/ReadLosses.h).
std::uint64_t errorMessageCount();

// Whether the console progress bar left its line open (drawn without a line end). An error or
// warning written meanwhile first ends that line on the info sink, so that it never joins the
// bar; the bar then draws on a line of its own again.
bool consoleLineOpen();
void setConsoleLineOpen(bool open);

// The process-wide stream that drops everything written to it.
std::ostream& ignorantStream();

// Restores the built-in sinks, verbosity 3 and an unset progress sink; for tests.
void resetLogState();

// What the levelled streams of one thread wrote while a ScopedLogRecording was active on it:
// each piece of text with the sink it was meant for, in the order written.
class LogRecording {
public:
    enum class Sink { kError, kWarning, kInfo };
    void append(Sink sink, const char* text, std::size_t size);
    // Writes every piece to the sink it was meant for (as configured now), in order, and
    // forgets them.
    void replay();
    bool empty() const { return pieces_.empty(); }

private:
    std::vector<std::pair<Sink, std::string>> pieces_;
};

// While it lives, the levelled streams of the calling thread (logError … infoStream) write
// into the recording instead of the sinks; the verbosity still decides what is written, and
// no colour codes are recorded. A parallel loop records each task's messages and replays
// them in the task order, so that its log reads as a sequential run's does.
class ScopedLogRecording {
public:
    explicit ScopedLogRecording(LogRecording& recording);
    ~ScopedLogRecording();
    ScopedLogRecording(const ScopedLogRecording&) = delete;
    ScopedLogRecording& operator=(const ScopedLogRecording&) = delete;

private:
    LogRecording* previous_;
};

} // namespace qvn

std::ostream& errorStream(int level);
std::ostream& warningStream(int level);
std::ostream& infoStream(int level);

// "none", "stdout", "stderr" (exact, case-sensitive) or a file path; a file is opened
// (truncated) on the first request and kept until exit.
std::ostream& streamByName(const std::string& name);
void setErrorStreamByName(const std::string& name);
void setInfoStreamByName(const std::string& name);
void setWarningStreamByName(const std::string& name);
void setProgressStreamByName(const std::string& name);

// The progress sink; the discarding stream while it is unset.
std::ostream& progressStream();

// Raw "infoLevel" of the system settings (not clamped).
int configuredInfoLevel();

// Terminal colours for the "ERROR: " and "WARNING: " prefixes. Escape codes are written
// only into std::cout / std::cerr when that stream is a terminal.
class ConsoleColor {
public:
    static ConsoleColor& instance();
    void setLevelColor(int level, std::ostream& sink);
    void restore(std::ostream& sink);
    // The escape sequence of a level's foreground colour.
    static const char* levelCode(int level);

private:
    ConsoleColor() = default;
    bool usesColour(std::ostream& sink) const;
};
