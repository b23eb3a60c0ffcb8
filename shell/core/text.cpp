/*
 * Turns percent-escaped text into bytes and checks or repairs those bytes as UTF-8. The decoder
 * works on bytes alone; the validity check and the lossy reader walk the text through the same
 * strict length test, so whatever the first accepts the second copies unchanged.
 */
#include "text.hpp"

#include <cstdint>

namespace selvary::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `in`, or 0.
std::size_t utf8_sequence_length(std::string_view in) {
  // Callers must pass non-empty text, since the first byte is read unchecked.
  auto c = static_cast<unsigned char>(in[0]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > in.size()) return 0;
  std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(in[k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF: C0 AF yields 0x2F, below 0x80, so
  // it is overlong.
  bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present: for "%4" the test 0 + 2 < 2 fails and the percent sign is
    // copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  return raw;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = utf8_sequence_length(text);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string raw = percent_decode(text);
  std::string_view in = raw;
  std::string out;
  while (!in.empty()) {
    std::size_t len = utf8_sequence_length(in);
    if (len == 0) {
      // One U+FFFD stands for one bad byte, so a valid character right after it survives.
      out.append("\xEF\xBF\xBD");
      in.remove_prefix(1);
    } else {
      out.append(in.substr(0, len));
      in.remove_prefix(len);
    }
  }
  return out;
}

}  // namespace selvary::shell
