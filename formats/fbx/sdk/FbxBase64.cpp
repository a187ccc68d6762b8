/*
 * Converts between raw bytes and padded Base64 text. Both directions work in groups of three bytes
 * and four characters, packed through a 24-bit integer, and share one alphabet: encoding indexes
 * it directly, while decoding uses a reverse table built from it at compile time. Decoding appends
 * to the caller's buffer and cuts it back to its starting size on bad input.
 */
#include "formats/fbx/sdk/FbxBase64.h"

#include <array>

namespace qvnfbx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodingTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    // Stops at 64 because kAlphabet also holds a terminating NUL, which has to stay at -1.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr std::array<std::int8_t, 256> kDecoding = decodingTable();

} // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        text += kAlphabet[(n >> 6) & 63];
        text += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, placed at the top of the 24 bits with zeros below. The single
        // byte 0x4D gives the indices 19 and 16, so the text is "TQ==".
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            n |= std::uint32_t{bytes[i + 1]} << 8;
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        text += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

bool appendDecodedBase64(std::string_view text, std::vector<std::uint8_t>& out)
{
    if (text.size() % 4 != 0)
        return false;
    const std::size_t start = out.size();
    out.reserve(start + text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the final group; elsewhere '=' falls
            // through to the table, where it is -1. The shift keeps the earlier bits aligned for
            // the byte extraction below.
            if (c == '=' && last && k >= 2) {
                ++padding;
                n <<= 6;
                continue;
            }
            const std::int8_t v = kDecoding[static_cast<unsigned char>(c)];
            // The padding test refuses a letter after '=', as in "TQ=A".
            if (v < 0 || padding > 0) {
                out.resize(start);
                return false;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return true;
}

} // namespace qvnfbx
