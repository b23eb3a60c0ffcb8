#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service.hpp"

namespace selvary::server {

inline constexpr std::string_view API_BASE_PATH = "/api/";

struct ApiRequest {
  std::string method;  // "GET" or "POST"
  std::string target;  // path and query, e.g. "/api/match.php?id=3"
  std::string authorization;
  std::string body;
  std::string peer;  // the client's source (see sourceOf), for the per-address limits
};

struct ApiReply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the usual ones
};

// The part of a request too slow for an event loop: run on the work pool
// once `delay` has passed, it gives the answer or throws an ApiError.
struct SlowStep {
  std::chrono::milliseconds delay{0};
  std::function<json()> finish;
};
// The same with the whole reply, of any form.
struct SlowReply {
  std::chrono::milliseconds delay{0};
  std::function<ApiReply()> finish;
};

// The requests of the game: one call per HTTP request, from any thread.
class Api {
 public:
  using ReplySink = std::function<void(ApiReply)>;

  explicit Api(Services services) : services_(std::move(services)) { services_.upSince = services_.clock(); }
  // Answers on the calling thread, on the activity recorder's thread when
  // the answer waits for a poll's activity to be stored, or on the work
  // pool's thread when the request has a slow step.
  void handle(const ApiRequest& request, ReplySink done);
  // Set before the first request is served.
  void setPublicBase(std::string base) { services_.publicBase = std::move(base); }
  // Removes what has expired, now and then every hour, on the work pool.
  void startRemovingExpired();

 private:
  void runSlow(SlowReply step, ReplySink done);
  Services services_;
};

// Query parameters with percent escapes and "+" decoded; later repeats win.
std::map<std::string, std::string> parseQuery(std::string_view query);

ApiReply errorReply(int status, const std::string& message);

// A field of a request body that must be a text.
std::string stringField(const json& body, const char* name);

}  // namespace selvary::server
