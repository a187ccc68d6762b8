#pragma once

#include "settings/tables/RowFormat.h"

// The system configuration (the root of a system document): output streams, verbosity, the
// thread limit, the resource restriction and the environment map. Row format: RowFormat.h.

#define QVN_TABLE_SYSTEM(RECORD, CHOICE, FACTS)                                               \
    RECORD(SStreams)                                                                          \
    RECORD(SSystem)

// A stream is "stdout", "stderr", "none" or the name of a file that receives the messages.
#define QVN_ROWS_SStreams(X)                                                                  \
    X(PLAIN, info, "info", SettingString, ("stdout"), schema("general:infoStream"))           \
    X(PLAIN, progress, "progress", SettingString, ("none"), schema("general:progressStream")) \
    X(PLAIN, warning, "warning", SettingString, ("stdout"), schema("general:warningStream"))  \
    X(PLAIN, error, "error", SettingString, ("stderr"), schema("general:errorStream"))        \
    X(PLAIN, infoLevel, "infoLevel", SettingInt, (3), schema("logging:infoLevel").range(0, 4))

// "maxConcurrentThreads": 0 is no limit (the number of cores). The environment map's
// settingid is spelled "IBLFiletpath".
#define QVN_ROWS_SSystem(X)                                                                   \
    X(PLAIN, maxConcurrentThreads, "maxConcurrentThreads", SettingInt, (0),                   \
      schema("general:maxConcurrentThreads"))                                                 \
    X(PLAIN, restrictToSubfolders, "restrictToSubfolders", SettingBool, (false),              \
      schema("import:restrictToSubfolders"))                                                  \
    X(PLAIN, IBLFilePath, "IBLFilePath", SettingString, (std::string()),                      \
      schema("rendering:IBLFiletpath"))                                                       \
    X(PLAIN, streams, "streams", SStreams, (), schema("streams"))
