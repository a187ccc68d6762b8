#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Small file-system services: whole-file reads, UTF-8 file names, output folders and the
// test that keeps referenced files inside an asset's folder. Paths are UTF-8 bytes.

// The check in front of every file the program reads: the path must name a regular file
// (a FIFO, a device or a folder would block a read or give no contents) of at most
// qvn::limits::kMaxInputFileBytes. On failure returns false and sets error to
// "cannot open file" (missing or unreadable), "not a regular file" or "file too large".
bool checkInputFile(const std::string& path, std::string& error);

// Opens a file for reading after the check above, made on the opened file itself so that a
// FIFO never blocks the open and nothing can swap the file between check and read. Null
// (with the error of checkInputFile) on failure.
std::FILE* openInputFile(const std::string& path, std::string& error);

// Reads the whole file, opened by openInputFile, into text; false with the error of
// checkInputFile, "invalid file" (fewer bytes read than the size) or "empty file".
bool readInputText(const std::string& path, std::string& text, std::string& error);

// The name of a file that a file written on Windows refers to: the name as written when
// base + name exists or the name has no backslash; otherwise the name with each backslash
// taken as a folder separator when base + that name exists; otherwise the name as written.
// The base is joined by plain concatenation (a folder ending in "/" or empty).
std::string resolveBackslashPath(const std::string& base, const std::string& name);

// Reads the whole file into bytes. On failure returns false and sets error to the error of
// checkInputFile, "invalid file" (fewer bytes read than the size) or "empty file". Writes
// nothing to the log; callers report the error text.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Opens a file by its UTF-8 name with a C library mode text; null on failure.
std::FILE* fopenUtf8(const std::string& path, const std::string& mode);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text when it is UTF-8; otherwise the text read as Latin-1 (ISO 8859-1, the encoding of
// many older files that carry names) and converted to UTF-8.
std::string utf8OrLatin1(const std::string& text);

// UTF-16 text to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string wideToUtf8(const std::u16string& text);

// True when the folder (or anything under that name) exists or was created with its
// parents. Announces the creation on the info stream; a failure writes
// "Could not create directory ..." on the error stream and gives false.
bool ensureDirectory(const std::string& folder);

// True when the referenced file lies inside the base folder. A path with a root directory
// is tested as it is; any other is joined to the base. Both are made canonical, so the file
// must exist ("Cannot load '...'" otherwise); a file outside writes
// "File path '...' is disallowed". Both failures go to the error stream.
bool isPathInsideBase(const std::string& base, const std::string& path);

// As above; on success canonicalPath receives the canonical path that passed the test,
// so the caller can open exactly the file that was checked. nameInRefusal, when given, is
// the name the refusal message shows in place of the canonical path (a reader whose format
// names the file as the input wrote it).
bool isPathInsideBase(const std::string& base, const std::string& path, std::string& canonicalPath,
                      const std::string* nameInRefusal = nullptr);
