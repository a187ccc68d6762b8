#pragma once

#include <map>
#include <string>
#include <vector>

namespace tinygltf {
class TinyGLTF;
}

namespace qvnx::gltf {

// The failure of an input whose buffer or image uris reach outside its folder while the
// restriction to subfolders is on (the pre-check and the registration of referenced files).
inline constexpr const char* kExternalFilesOutside =
    "Input references external files outside its directory, this is not allowed with restriction to subfolders "
    "enabled.";

// The percent-decoding of a uri into a path: "%" followed by two characters stands for the
// byte of those two hexadecimal digits (a character that is no hex digit counts as 0); every
// other character stays, "+" included (a blank in form encoding only). The parser's own
// decoding also turns "+" into a blank; rewriteUrisForParser (GltfUriRewrite.h) writes each
// "+" of a file uri as "%2B" first, so the two agree.
std::string decodeUriPath(const std::string& uri);

// The parser's joining of a folder and a path: plain concatenation with one "/" between
// (none added when the folder is empty or already ends with "/").
std::string joinParserPath(const std::string& folder, const std::string& path);

// "data:" uris carry their bytes in the text; they are never files.
bool isDataUri(const std::string& uri);

// Every file the glTF parser may open during one import. The parser asks for the path
// joinParserPath(base, decodeUriPath(uri)) of each buffer and image uri (and, failing that,
// for the same path under "."). Only the first form is answered, and only for uris that the
// checks before the parse registered here: with the restriction to subfolders, the ones that
// passed the containment test, each opened at the canonical path that passed; without it,
// every file uri of the document, resolved against the input's folder. So the parser never
// opens a file that was not judged, never searches the working directory, and never reads
// a file above the memory budget.
class GltfFileAccess {
public:
    // baseDirectory: the folder part of the input path, exactly as it is handed to the
    // parser ("" for standard input or a file name without a folder).
    GltfFileAccess(std::string baseDirectory, bool restrictToSubfolders);

    const std::string& baseDirectory() const { return baseDirectory_; }
    // The folder uris are judged against: "." for an empty base.
    std::string judgementBase() const;
    bool restricted() const { return restricted_; }

    // The path under which the parser asks for the file of a uri.
    std::string parserPathOf(const std::string& uri) const;

    // Restriction on: judges a uri with the containment test against the judgement base
    // (messages on the error stream as the test writes them) and registers the canonical
    // path on success. Data uris pass without a judgement. False when the uri lies outside.
    bool judgeAndAllow(const std::string& uri);
    // Restriction off: registers a file uri without a judgement; an absolute path is taken
    // as it is, any other is resolved against the base. Data uris are not registered.
    void allowUnjudged(const std::string& uri);

    // The parser's questions, by the path it asks for.
    bool exists(const std::string& parserPath) const;
    // Reads the whole file; false with a reason when it was not registered, cannot be read,
    // is empty or exceeds the memory budget for input files.
    bool read(const std::string& parserPath, std::vector<unsigned char>& bytes, std::string& error) const;

private:
    std::string baseDirectory_;
    bool restricted_;
    // Parser path -> the file to open for it.
    std::map<std::string, std::string> allowed_;
};

// Routes the parser's file-system questions to access; writing is refused.
void installFileCallbacks(tinygltf::TinyGLTF& parser, GltfFileAccess& access);

} // namespace qvnx::gltf
