/*
 * Checks nicks and e-mail addresses and returns them in a normal form, or nothing when they are
 * refused. Both checks decode UTF-8 to code points, trim white space at the ends, test what is
 * left and encode it again, so the returned text can differ from the input and is what callers
 * should use.
 */
#include "validation.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace selvary::server {

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes; it exposes overlong forms, such as C0 AF,
    // which would decode to 0x2F, below 0x80.
    char32_t least = 0;
    if (lead < 0x80) {
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, value = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is refused before the loop reads past it.
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    out.push_back(value);
    i += extra + 1;
  }
  return out;
}

namespace {

bool isBlank(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Characters that do not show as themselves: controls, invisible format
// characters (bidi overrides, zero-width ones, the byte order mark, the soft
// hyphen, tags), private use and non-characters. A nick holding them could
// look like another player's.
bool isHiddenInNick(char32_t c) {
  const auto point = static_cast<UChar32>(c);
  switch (u_charType(point)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(point, UCHAR_NONCHARACTER_CODE_POINT) != 0;
  }
}

// Does not check its input: surrogates or values above 0x10FFFF must be refused beforehand, as
// decodeUtf8 does. U+00E9 becomes C3 A9.
std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The result points into the caller's characters, which must outlive it.
std::u32string_view trimmed(std::u32string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> validNick(std::string_view nick) {
  const auto decoded = decodeUtf8(nick);
  if (!decoded) return std::nullopt;
  const std::u32string_view text = trimmed(*decoded);
  // Measured after trimming and in UTF-16 units: twelve emoji above U+FFFF fill the 24, a
  // thirteenth is refused.
  if (text.empty() || utf16Length(text) > 24) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), isHiddenInNick)) return std::nullopt;
  return encodeUtf8(text);
}

std::optional<std::string> validEmail(std::string_view email) {
  const auto decoded = decodeUtf8(email);
  if (!decoded) return std::nullopt;
  const std::u32string_view text = trimmed(*decoded);
  // Counts code points, not bytes.
  if (text.size() > 254) return std::nullopt;
  const std::size_t at = text.find(U'@');
  // Needs text on both sides of the "@"; empty input ends here too, since find then gives npos.
  if (at == 0 || at == std::u32string_view::npos || at + 1 == text.size()) return std::nullopt;
  if (text.find(U'@', at + 1) != std::u32string_view::npos) return std::nullopt;
  static constexpr std::u32string_view forbidden = U"<>()[],;:\"\\";
  for (const char32_t c : text) {
    if (isBlank(c) || isControl(c) || forbidden.find(c) != std::u32string_view::npos) return std::nullopt;
  }
  std::u32string lower(text);
  for (char32_t& c : lower) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  }
  return encodeUtf8(lower);
}

std::size_t utf16Length(std::u32string_view text) {
  std::size_t units = 0;
  for (const char32_t c : text) units += c >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace selvary::server
