#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace selvary::shell {

// Z85 encoding; the input length must be a multiple of four.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes from the kernel's random source, Z85-encoded into 20 characters.
std::string draw_channel_key();

}  // namespace selvary::shell
