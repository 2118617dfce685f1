// Unicode text helpers built on ICU: lossy UTF-8 decoding, White_Space trimming and
// full (locale-independent) case mapping.
#pragma once

#include <string>
#include <string_view>

namespace quarrix::unicode {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing every ill-formed subsequence by one U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Removes leading and trailing characters with the White_Space property.
// The input must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Full Unicode case mapping (not locale-tailored). The input must be valid UTF-8.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// ASCII-only lower-casing: A to Z become a to z, every other byte is kept.
std::string ascii_lower(std::string_view bytes);

}  // namespace quarrix::unicode
