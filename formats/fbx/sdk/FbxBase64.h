#pragma once

// Base64 (RFC 4648 alphabet, padded), the form raw values take in ASCII files.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvnfbx {

std::string encodeBase64(std::span<const std::uint8_t> bytes);

// Appends the decoded bytes of one padded fragment; false (out unchanged) when the text is
// not base64: a character outside the alphabet, a length that is not a multiple of four, or
// padding anywhere but at the end.
bool appendDecodedBase64(std::string_view text, std::vector<std::uint8_t>& out);

} // namespace qvnfbx
