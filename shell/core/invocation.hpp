#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace selvary::shell {

using Bytes = std::vector<std::uint8_t>;
// Arguments arrive either as one JSON value or as raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;
// Header names are kept in lower case.
using Headers = std::map<std::string, std::string>;

struct Answer {
  bool ok = false;
  std::string content_type;  // "application/json" or "text/plain"
  std::string body;

  // Text in the value that is not UTF-8 cannot become JSON: that is a failure.
  static Answer success(const nlohmann::json& value) {
    try {
      return {true, "application/json", value.dump()};
    } catch (const nlohmann::json::type_error&) {
      return failure("the answer holds text that is not valid UTF-8");
    }
  }
  static Answer failure(std::string text) { return {false, "text/plain", std::move(text)}; }
};

// Answers the page once; later calls do nothing. Safe to copy into worker jobs.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(State{std::move(sink)})) {}
  void operator()(Answer answer) const {
    if (!state_ || !state_->sink) return;
    auto sink = std::move(state_->sink);
    state_->sink = nullptr;
    sink(std::move(answer));
  }

 private:
  struct State {
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Payload payload;
  Headers headers;
  Responder respond;
};

const std::string* find_header(const Headers& headers, const std::string& lower_name);

}  // namespace selvary::shell
