/*
 * Turns JSON text into a RapidJSON document with a bound on nesting, and offers small lookups on
 * the result. The document's Populate calls a generator, which runs a Reader over the text and
 * sends its events through a handler that counts open containers before it passes them on to the
 * same document. The generator keeps the cause of a failure, so the caller can tell nesting that
 * is too deep from malformed text.
 */
#include "formats/gltf/GltfJson.h"

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace qvnx::gltf {

namespace {

// Forwards every event to the document that is being built and stops the parse when the
// nesting passes the limit.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(std::int64_t i) { return document_.Int64(i); }
    bool Uint64(std::uint64_t u) { return document_.Uint64(u); }
    bool Double(double d) { return document_.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return document_.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return document_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth_;
        return document_.EndObject(members);
    }
    bool StartArray() { return enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return document_.EndArray(elements);
    }

    bool tooDeep() const { return tooDeep_; }

private:
    bool enter()
    {
        // The count rises before the test, so 1024 open containers pass and the 1025th returns
        // false, which makes the reader end the parse with an error.
        if (++depth_ > kMaxJsonNesting) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    rapidjson::Document& document_;
    unsigned depth_ = 0;
    bool tooDeep_ = false;
};

struct LimitedParse {
    const char* text;
    std::size_t length;
    bool tooDeep = false;
    bool parsed = false;

    bool operator()(rapidjson::Document& document)
    {
        rapidjson::MemoryStream memory(text, length);
        // The UTF-8 stream skips a byte-order mark.
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
        DepthLimitedHandler handler(document);
        rapidjson::Reader reader;
        const bool ok = !reader.Parse<rapidjson::kParseIterativeFlag>(input, handler).IsError();
        tooDeep = handler.tooDeep();
        parsed = ok;
        return ok;
    }
};

} // namespace

JsonParseOutcome parseGltfJson(const char* text, std::size_t length, rapidjson::Document& document)
{
    LimitedParse parse{text, length};
    // Populate takes over the built root only when the generator returns true; after a failure the
    // document keeps its former value, so callers must look at the outcome before they read it.
    document.Populate(parse);
    // Tested first, because a depth stop also leaves parsed false and would pass for a syntax
    // error.
    if (parse.tooDeep)
        return JsonParseOutcome::TooDeep;
    return parse.parsed ? JsonParseOutcome::Parsed : JsonParseOutcome::SyntaxError;
}

const rapidjson::Value* findMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

bool parserInt(const rapidjson::Value& value, int& out)
{
    // Refuses 3.0 but takes 3, and leaves out untouched on false. Wide integers are cut to int:
    // with 32 bits 4294967297 becomes 1.
    if (!value.IsNumber() || value.IsDouble())
        return false;
    if (value.IsInt())
        out = value.GetInt();
    else if (value.IsUint())
        out = static_cast<int>(value.GetUint());
    else if (value.IsInt64())
        out = static_cast<int>(value.GetInt64());
    else
        out = static_cast<int>(value.GetUint64());
    return true;
}

bool parserUnsigned(const rapidjson::Value& value, std::uint64_t& out)
{
    // RapidJSON sets this flag on small non-negative integers too, so 5 passes while -5 and 5.0 do
    // not.
    if (value.IsUint64()) {
        out = value.GetUint64();
        return true;
    }
    return false;
}

} // namespace qvnx::gltf
