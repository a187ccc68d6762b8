#pragma once

#include "formats/usd/lib/CrateCoding.h"
#include "formats/usd/lib/CrateWriter.h"
#include "tests/formats/usd/lib/UsdTestSupport.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

// Helpers of the crate and package tests: a written crate's table of contents, its tokens
// and raw patches of its bytes.
namespace qvnusdtest {

inline std::string toCrate(const qvnusd::Layer& layer)
{
    std::string bytes;
    const qvn::Result result = qvnusd::writeCrate(layer, bytes);
    EXPECT_TRUE(result.ok()) << result.messageText();
    return bytes;
}

template <class T>
T loadAt(const std::string& bytes, std::size_t at)
{
    T value{};
    if (at + sizeof(T) <= bytes.size())
        std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

template <class T>
void storeAt(std::string& bytes, std::size_t at, T value)
{
    ASSERT_LE(at + sizeof(T), bytes.size());
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

struct CrateSection {
    std::size_t tocEntry = 0; // where the entry's start field lies in the file
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

// The sections of a crate by name, in table order.
inline std::map<std::string, CrateSection> crateSections(const std::string& bytes)
{
    std::map<std::string, CrateSection> sections;
    const auto toc = loadAt<std::uint64_t>(bytes, 16);
    const auto count = loadAt<std::uint64_t>(bytes, toc);
    for (std::uint64_t i = 0; i < count && toc + 8 + (i + 1) * 32 <= bytes.size(); ++i) {
        const std::size_t entry = toc + 8 + i * 32;
        const std::string name(bytes.c_str() + entry);
        sections[name] = CrateSection{entry + 16, loadAt<std::uint64_t>(bytes, entry + 16),
                                      loadAt<std::uint64_t>(bytes, entry + 24)};
    }
    return sections;
}

inline std::vector<std::string> crateTokens(const std::string& bytes)
{
    const CrateSection section = crateSections(bytes).at("TOKENS");
    const auto count = loadAt<std::uint64_t>(bytes, section.start);
    const auto textSize = loadAt<std::uint64_t>(bytes, section.start + 8);
    const auto packedSize = loadAt<std::uint64_t>(bytes, section.start + 16);
    std::string text;
    const qvn::Result unpacked = qvnusd::crate::decompressBytes(
        std::span<const char>(bytes.data() + section.start + 24, packedSize), textSize, text);
    EXPECT_TRUE(unpacked.ok()) << unpacked.messageText();
    std::vector<std::string> tokens;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count && at <= text.size(); ++i) {
        const std::size_t nul = text.find('\0', at);
        tokens.push_back(text.substr(at, nul - at));
        at = nul + 1;
    }
    return tokens;
}

} // namespace qvnusdtest
