#pragma once

#include <string>

#include "service.hpp"

namespace selvary::server {

// Failed logins allowed in the window, per e-mail and per peer address.
inline constexpr int LOGIN_FAILURES_PER_EMAIL = 5;
inline constexpr int LOGIN_FAILURES_PER_ADDRESS = 20;
inline constexpr Millis LOGIN_FAILURE_WINDOW_MS = 15 * 60 * 1000;
inline constexpr Millis CONFIRMATION_LIFETIME_MS = 24 * 60 * 60 * 1000;

json guestLogin(Services& services, const json& body);
json registerAccount(Services& services, const json& body);
json login(Services& services, const json& body, const std::string& peer);

// The Russian page that the link in the confirmation message opens.
std::string confirmEmail(Services& services, const std::string& code);

// The account of an "Authorization: Bearer <token>" header; 401 otherwise.
std::int64_t authenticatedId(Services& services, Connection& connection, const std::string& authorization);
Account authenticate(Services& services, Connection& connection, const std::string& authorization);

std::string escapeHtml(const std::string& text);

}  // namespace selvary::server
