/*
 * Writes bytes as Z85 text and draws the random key that the request channel is set up with.
 */
#include "z85.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace selvary::shell {

namespace {
constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85 input length must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Four bytes form one big-endian number, and five digits are enough because 85^5 exceeds 2^32.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // The remainder is the lowest digit, so the group fills from the end: bytes 00 00 00 56 are 86
    // = 1 * 85 + 1, giving "00011".
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string draw_channel_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may deliver fewer bytes than asked or be interrupted, so the loop goes on until all
    // 16 are filled.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return z85_encode(bytes);
}

}  // namespace selvary::shell
