/*
 * Opens and reads input files, converts text to UTF-8, and creates or tests folders. Both
 * whole-file readers go through readOpenedFile, which gets its stream from openInputFile, where
 * type and size are checked on the open descriptor. These functions hand an error text back to the
 * caller, while ensureDirectory and isPathInsideBase write their failures to the log streams. The
 * two text converters build their output with appendUtf8.
 */
#include "core/Files.h"

#include "core/Limits.h"
#include "core/Log.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace fs = boost::filesystem;

namespace {

// unique_ptr calls this only for a non-null pointer, so fclose never receives null.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// D between double quotes, with '"' and '&' inside preceded by '&' (the form paths are
// shown in messages about folders).
std::string quotedPath(const std::string& text)
{
    // The text a"b comes out as "a&"b", outer quotes included.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Writes one code point as one to four bytes: the lead byte's high bits tell the length, and each
// following byte carries six bits. U+00E9 becomes C3 A9, from 0xC0 | 3 and 0x80 | 0x29. The code
// is not checked here, so callers must pass no surrogate and nothing above U+10FFFF.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The regular-file and size part of the input-file check.
bool checkInputFileStatus(const struct stat& info, std::string& error)
{
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // A file of exactly the limit still passes.
    if (static_cast<std::uint64_t>(info.st_size) > qvn::limits::kMaxInputFileBytes) {
        error = "file too large";
        return false;
    }
    return true;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

bool checkInputFile(const std::string& path, std::string& error)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is judged by its target.
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot open file";
        return false;
    }
    return checkInputFileStatus(info, error);
}

std::FILE* openInputFile(const std::string& path, std::string& error)
{
    // O_NONBLOCK keeps the open of a FIFO without writer from waiting; the check on the
    // opened descriptor then refuses it. A regular file reads the same either way, but the
    // flag is cleared so the stream behaves as an ordinary one.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot open file";
        return nullptr;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        ::close(descriptor);
        error = "cannot open file";
        return nullptr;
    }
    if (!checkInputFileStatus(info, error)) {
        ::close(descriptor);
        return nullptr;
    }
    // The current flags are read first so that only O_NONBLOCK is dropped and the others stay set.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        error = "cannot open file";
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both. On failure the descriptor
    // still belongs to this function and must be closed here.
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (!file) {
        ::close(descriptor);
        error = "cannot open file";
    }
    return file;
}

namespace {

// Reads the opened file to its end into a container of bytes (or characters).
template <class Bytes>
bool readOpenedFile(const std::string& path, Bytes& bytes, std::string& error)
{
    // The handle closes the stream on every return below.
    FileHandle file(openInputFile(path, error));
    if (!file)
        return false;
    if (fseeko(file.get(), 0, SEEK_END) != 0) {
        error = "invalid file";
        return false;
    }
    const off_t size = ftello(file.get());
    if (size < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) {
        error = "invalid file";
        return false;
    }
    if (size == 0) {
        error = "empty file";
        return false;
    }
    // Only the size measured above is read, so bytes appended meanwhile are left out. Failures
    // before this line leave the caller's container as it was, while a short read empties it.
    bytes.assign(static_cast<std::size_t>(size), 0);
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (read != bytes.size()) {
        // The file shrank or could not be read to its end: its contents are not whole.
        bytes.clear();
        error = "invalid file";
        return false;
    }
    return true;
}

} // namespace

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    return readOpenedFile(path, bytes, error);
}

bool readInputText(const std::string& path, std::string& text, std::string& error)
{
    return readOpenedFile(path, text, error);
}

std::string resolveBackslashPath(const std::string& base, const std::string& name)
{
    if (name.find('\\') == std::string::npos)
        return name;
    // With an error code, exists returns false instead of throwing, so a name that cannot be
    // queried counts as missing.
    std::error_code failure;
    if (std::filesystem::exists(base + name, failure))
        return name;
    // For example, "tex\a.png" is tried as "tex/a.png".
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (std::filesystem::exists(base + slashed, failure))
        return slashed;
    return name;
}

std::FILE* fopenUtf8(const std::string& path, const std::string& mode)
{
    return std::fopen(path.c_str(), mode.c_str());
}

bool isValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes 80 to BF are continuation bytes, C0 and C1 could only start overlong forms,
        // and F5 upwards would pass U+10FFFF. They all reach the final else.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // This keeps bytes[i + k] within the text. As i < size here, the subtraction cannot wrap.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            // For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string utf8OrLatin1(const std::string& text)
{
    if (isValidUtf8(text))
        return text;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    // A Latin-1 byte equals its code point. Without the unsigned cast, a signed char such as E9
    // would turn into a huge code. One invalid byte makes the whole text Latin-1, so a valid pair
    // C3 A9 elsewhere in it becomes two characters.
    for (const char c : text)
        appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string wideToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i then skips the low half.
            const char32_t code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            appendUtf8(out, code);
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

bool ensureDirectory(const std::string& folder)
{
    const fs::path path(folder);
    boost::system::error_code ignored;
    // An empty name means there is no folder to create, so it counts as success.
    if (path.empty() || fs::exists(path, ignored))
        return true;
    infoStream(3) << "Directory " << quotedPath(folder) << " does not exist, will be created." << std::endl;
    try {
        // The result is not tested, since false only means that nothing had to be created, as when
        // another process made the folder after the check above.
        fs::create_directories(path);
    } catch (const fs::filesystem_error& failure) {
        errorStream(1) << "Could not create directory " << quotedPath(folder) << " : " << failure.code().message()
                       << std::endl;
        return false;
    }
    return true;
}

bool isPathInsideBase(const std::string& base, const std::string& path, std::string& canonicalPath,
                      const std::string* nameInRefusal)
{
    const fs::path referenced(path);
    const fs::path tested = referenced.has_root_directory() ? referenced : fs::path(base) / referenced;

    boost::system::error_code failure;
    // canonical resolves links and ".." elements, so a path is judged by where it really ends. The
    // second call is skipped after a failure, which keeps the first error in place.
    const fs::path canonicalBase = fs::canonical(fs::path(base), failure);
    fs::path canonicalTested;
    if (!failure)
        canonicalTested = fs::canonical(tested, failure);
    if (failure) {
        errorStream(1) << "Cannot load '" << tested.string() << "'" << std::endl;
        return false;
    }

    // Walk both paths element by element; every prefix of the base must denote the same
    // folder as the path's prefix of the same length.
    fs::path basePrefix, testedPrefix;
    auto baseIt = canonicalBase.begin();
    auto testedIt = canonicalTested.begin();
    bool inside = true;
    // Comparing elements instead of text keeps /a/bc/f out of the base /a/b: "/" and "/a" match,
    // then /a/b and /a/bc differ. A path equal to the base passes.
    for (; baseIt != canonicalBase.end(); ++baseIt, ++testedIt) {
        // The path is shorter than the base, as /a is against /a/b, and its ended iterator must
        // not be read.
        if (testedIt == canonicalTested.end()) {
            inside = false;
            break;
        }
        basePrefix /= *baseIt;
        testedPrefix /= *testedIt;
        boost::system::error_code compareFailure;
        // equivalent compares the entries on disk rather than their names. An error while
        // comparing counts as outside.
        if (!fs::equivalent(basePrefix, testedPrefix, compareFailure) || compareFailure) {
            inside = false;
            break;
        }
    }
    if (!inside) {
        errorStream(1) << "File path '" << (nameInRefusal ? *nameInRefusal : canonicalTested.string())
                       << "' is disallowed" << std::endl;
        return false;
    }
    // Reached only after the test has passed, so a refusal leaves canonicalPath unchanged.
    canonicalPath = canonicalTested.string();
    return true;
}

bool isPathInsideBase(const std::string& base, const std::string& path)
{
    std::string ignored;
    return isPathInsideBase(base, path, ignored);
}
