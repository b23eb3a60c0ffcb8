/*
 * Reduces a client address to text that can serve as a counting key, so that different spellings
 * or neighbouring hosts give equal strings.
 */
#include "source.hpp"

#include <algorithm>

namespace selvary::server {

namespace asio = boost::asio;

namespace {

bool isIpv6(const asio::ip::address& address) { return address.is_v6() && !address.to_v6().is_v4_mapped(); }

// Keeps bits / 8 whole bytes, so bits must be a multiple of 8: 2001:db8:1:2::5 with 48 gives
// "2001:db8:1::/48".
std::string prefixOf(const asio::ip::address_v6& address, int bits) {
  auto bytes = address.to_bytes();
  std::fill(bytes.begin() + bits / 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/" + std::to_string(bits);
}

}  // namespace

std::string sourceOf(const asio::ip::address& address) {
  if (isIpv6(address)) return prefixOf(address.to_v6(), 64);
  if (address.is_v6()) return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

std::string networkOf(const asio::ip::address& address) {
  return isIpv6(address) ? prefixOf(address.to_v6(), 48) : std::string();
}

}  // namespace selvary::server
