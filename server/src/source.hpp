#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace selvary::server {

// What every per-address limit counts: an IPv4 address, or for IPv6 the
// /64 that a single host is usually given whole. An IPv4 address mapped
// into IPv6 is that IPv4 address.
std::string sourceOf(const boost::asio::ip::address& address);

// The IPv6 /48 of an address, which one site is usually given whole; empty
// for IPv4.
std::string networkOf(const boost::asio::ip::address& address);

}  // namespace selvary::server
