#pragma once

#include <map>
#include <string>

#include "service.hpp"

namespace selvary::server {

inline constexpr std::string_view API_BASE_PATH = "/api/";

struct ApiRequest {
  std::string method;  // "GET" or "POST"
  std::string target;  // path and query, e.g. "/api/match.php?id=3"
  std::string authorization;
  std::string body;
  std::string peer;  // the client's address, for the login limit
};

struct ApiReply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
};

// The requests of the game: one call per HTTP request, from any thread.
class Api {
 public:
  explicit Api(Services services) : services_(std::move(services)) {}
  ApiReply handle(const ApiRequest& request);
  // Set before the first request is served.
  void setPublicBase(std::string base) { services_.publicBase = std::move(base); }

 private:
  ApiReply route(const ApiRequest& request);
  Services services_;
};

// Query parameters with percent escapes and "+" decoded; later repeats win.
std::map<std::string, std::string> parseQuery(std::string_view query);

ApiReply errorReply(int status, const std::string& message);

}  // namespace selvary::server
