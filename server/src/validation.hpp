#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selvary::server {

// Code points of valid UTF-8, or nothing for an invalid text (overlong
// forms, surrogates and values past U+10FFFF are invalid).
std::optional<std::u32string> decodeUtf8(std::string_view text);

// The nick without leading and trailing white space, or nothing when it is
// empty, longer than 24 UTF-16 units (as the page counts) or holds a
// character that does not show as itself.
std::optional<std::string> validNick(std::string_view nick);

// The address trimmed and in lower case, or nothing when it is not of the
// form local@domain or holds blanks, controls or header delimiters.
std::optional<std::string> validEmail(std::string_view email);

inline constexpr std::size_t MIN_PASSWORD_UNITS = 8;
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

// Length as the page counts it: UTF-16 code units.
std::size_t utf16Length(std::u32string_view text);

}  // namespace selvary::server
