#include "api.hpp"

#include <charconv>
#include <iostream>

#include "accounts.hpp"
#include "matches.hpp"
#include "waiting.hpp"

namespace selvary::server {

namespace {

constexpr const char* INTERNAL_ERROR = "Внутренняя ошибка сервера, попробуйте ещё раз";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

ApiReply textReply(std::string json) {
  ApiReply reply;
  reply.body = std::move(json);
  return reply;
}

ApiReply jsonReply(const json& body) { return textReply(body.dump()); }

json objectBody(const ApiRequest& request) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) throw ApiError(400, "Неверный запрос: тело не в формате JSON");
  if (!body.is_object()) throw ApiError(400, "Неверный запрос: ожидается объект JSON");
  return body;
}

std::int64_t idParameter(const std::map<std::string, std::string>& query) {
  const auto found = query.find("id");
  std::int64_t id = 0;
  if (found != query.end()) {
    const auto& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return id;
  }
  throw ApiError(400, "Неверный запрос: нужен числовой параметр id");
}

void requireMethod(const ApiRequest& request, std::string_view method) {
  if (request.method != method) throw ApiError(405, "Этот запрос не поддерживает метод " + request.method);
}

// A page of its own, opened from a mail: it runs nothing, loads nothing and is never framed.
ApiReply pageReply(ConfirmationPage page) {
  ApiReply reply;
  reply.status = page.status;
  reply.contentType = "text/html; charset=utf-8";
  reply.body = std::move(page.html);
  reply.headers = {{"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"X-Frame-Options", "DENY"}};
  return reply;
}

}  // namespace

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      out[percentDecoded(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percentDecoded(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

ApiReply errorReply(int status, const std::string& message) {
  ApiReply reply;
  reply.status = status;
  reply.body = json{{"error", message}}.dump();
  return reply;
}

namespace {

// The step's reply, or the reply of its refusal or failure.
template <typename Step>
ApiReply answered(Step&& step) {
  try {
    return step();
  } catch (const ApiError& error) {
    return errorReply(error.status, error.what());
  } catch (const std::exception& error) {
    // Texts of the storage and the libraries carry no request data.
    std::cerr << "selvary-server: " << error.what() << '\n';
    return errorReply(500, INTERNAL_ERROR);
  }
}

}  // namespace

void Api::handle(const ApiRequest& request, ReplySink done) {
  std::optional<ActivityNote> activity;
  std::optional<SlowReply> slow;
  bool routed = false;
  ApiReply reply = answered([&] {
    ApiReply answer = route(request, activity, slow);
    routed = true;
    return answer;
  });
  if (!routed) return done(std::move(reply));
  if (slow) return runSlow(std::move(*slow), std::move(done));
  if (!activity) return done(std::move(reply));
  services_.activity.record(*activity, [reply = std::move(reply), done = std::move(done)](bool stored) mutable {
    done(stored ? std::move(reply) : errorReply(500, INTERNAL_ERROR));
  });
}

void Api::runSlow(SlowReply step, ReplySink done) {
  auto job = [finish = std::move(step.finish), done]() { done(answered(finish)); };
  if (step.delay.count() > 0) {
    return services_.slowWork.postAt(std::chrono::steady_clock::now() + step.delay, std::move(job));
  }
  if (!services_.slowWork.post(std::move(job))) {
    done(errorReply(503, "Сервер перегружен, попробуйте ещё раз через минуту"));
  }
}

ApiReply Api::route(const ApiRequest& request, std::optional<ActivityNote>& activity, std::optional<SlowReply>& slow) {
  const auto jsonStep = [](SlowStep step) {
    return SlowReply{step.delay, [finish = std::move(step.finish)] { return jsonReply(finish()); }};
  };
  std::string_view target = request.target;
  if (target.substr(0, API_BASE_PATH.size()) != API_BASE_PATH) throw ApiError(404, "Нет такого запроса");
  target.remove_prefix(API_BASE_PATH.size());
  const std::size_t mark = target.find('?');
  const std::string_view name = target.substr(0, mark);
  const auto query = parseQuery(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));

  if (name == "health.php") {
    requireMethod(request, "GET");
    return jsonReply(json{{"ok", true}});
  }
  if (name == "guest.php") {
    requireMethod(request, "POST");
    return jsonReply(guestLogin(services_, objectBody(request), request.peer));
  }
  if (name == "register.php") {
    requireMethod(request, "POST");
    slow = jsonStep(registerAccount(services_, objectBody(request), request.peer));
    return {};
  }
  if (name == "login.php") {
    requireMethod(request, "POST");
    slow = jsonStep(login(services_, objectBody(request), request.peer));
    return {};
  }
  if (name == "confirm.php") {
    const auto code = query.find("code");
    const std::string codeText = code == query.end() ? std::string() : code->second;
    if (request.method == "GET") return pageReply(confirmationForm(services_, codeText));
    requireMethod(request, "POST");
    // The page's form, as a browser sends it.
    const auto form = parseQuery(request.body);
    const auto password = form.find("password");
    ConfirmationStep step =
        confirmRegistration(services_, codeText, password == form.end() ? std::string() : password->second,
                            request.peer);
    if (step.page) return pageReply(std::move(*step.page));
    slow = SlowReply{std::chrono::milliseconds(0), [check = std::move(step.check)] { return pageReply(check()); }};
    return {};
  }
  if (name != "waiting.php" && name != "match.php") throw ApiError(404, "Нет такого запроса");
  if (request.method != "GET" && request.method != "POST") {
    throw ApiError(405, "Этот запрос не поддерживает метод " + request.method);
  }

  auto connection = services_.store.connect();
  if (name == "match.php" && request.method == "GET") {
    const std::int64_t askerId = authenticatedId(services_, *connection, request.authorization);
    MatchPoll poll = pollMatch(services_, *connection, askerId, idParameter(query));
    activity = poll.activity;
    return textReply(std::move(poll.record));
  }
  const Account asker = authenticate(services_, *connection, request.authorization);
  if (name == "waiting.php") {
    if (request.method == "POST") return jsonReply(actOnWaiting(services_, *connection, asker, objectBody(request)));
    if (query.count("status")) return jsonReply(waitingStatus(services_, *connection, asker, idParameter(query)));
    const auto variant = query.find("variant");
    if (variant == query.end()) throw ApiError(400, "Неверный запрос: нужен параметр variant");
    return jsonReply(listWaiting(services_, *connection, asker, variant->second));
  }
  return textReply(actOnMatch(services_, *connection, asker, idParameter(query), objectBody(request)));
}

}  // namespace selvary::server
