#pragma once

#include <string>
#include <string_view>

namespace selvary::shell {

// Decodes %XX escapes into raw bytes; a malformed escape stays as written.
std::string percent_decode(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Percent-decodes and reads the result as UTF-8, replacing invalid sequences.
std::string percent_decode_lossy(std::string_view text);

}  // namespace selvary::shell
