#include "api.hpp"

#include <charconv>
#include <iostream>
#include <variant>

#include "accounts.hpp"
#include "cleanup.hpp"
#include "matches.hpp"
#include "waiting.hpp"

namespace selvary::server {

namespace {

constexpr const char* INTERNAL_ERROR = "Внутренняя ошибка сервера, попробуйте ещё раз";
constexpr const char* OVERLOADED = "Сервер перегружен, попробуйте ещё раз через минуту";
constexpr const char* STOPPING = "Сервер перезапускается, попробуйте ещё раз через минуту";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form encoding: a%2Bb+c gives "a+b c". A percent sign without two hex digits after it is
// kept as it stands, so "100%" is unchanged.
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

// For text that is already serialised JSON, such as a match record; jsonReply comes through here
// after dumping.
ApiReply textReply(std::string json) {
  ApiReply reply;
  reply.body = std::move(json);
  return reply;
}

ApiReply jsonReply(const json& body) { return textReply(body.dump()); }

}  // namespace

// Pairs are split before they are decoded, so an encoded %26 or %3D stays part of a value.
// "a=1&b&a=x=y" gives a = "x=y" and b = "": the first equals sign separates, and a repeated name
// keeps its last value.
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

std::string stringField(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) {
    throw ApiError(400, std::string("Неверный запрос: поле «") + name + "» должно быть строкой");
  }
  return found->get<std::string>();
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

// Who may send a request: anyone, or the holder of a valid token, for
// whom the handler needs the account's id alone or its nick too.
enum class Asker { Anyone, AccountId, Account };

// What the door reads from a request before its handler runs, beside the query.
enum Takes : unsigned { Nothing = 0, Body = 1, Id = 2 };

// One request on its way through its route.
struct Call {
  Call(const ApiRequest& request, std::map<std::string, std::string> query)
      : request(request), query(std::move(query)) {}

  const ApiRequest& request;
  std::map<std::string, std::string> query;
  json body;            // the object sent, for a route that takes a body
  std::int64_t id = 0;  // the query's id, for a route that takes one
  std::optional<Store::Lease> lease;  // held for a route with an asker
  Account asker;                      // only its id for Asker::AccountId
  std::optional<ActivityNote> activity;  // set by a handler: stored before its reply goes out
  std::optional<SlowReply> slow;         // set by a handler: its reply comes from the work pool

  Connection& connection() { return **lease; }
};

// Answered on the event loop that read the request (unless the handler
// finds slow work left, as a password to check), or by a slow step on the
// work pool.
struct OnLoop {
  ApiReply (*reply)(Services&, Call&);
};
struct OnPool {
  SlowStep (*slowStep)(Services&, Call&);
};

struct Route {
  std::string_view name;
  std::string_view method;
  // A query key that picks this route before the next one of its name and method.
  std::string_view selector;
  Asker asker;
  unsigned takes;
  std::variant<OnLoop, OnPool> handler;
};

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

std::string codeOf(const Call& call) {
  const auto code = call.query.find("code");
  return code == call.query.end() ? std::string() : code->second;
}

// The password the page's form sends, as a browser sends it; refused at
// once, or checked by a slow step.
ApiReply confirmationReply(Services& services, Call& call) {
  const auto form = parseQuery(call.request.body);
  const auto password = form.find("password");
  ConfirmationStep step = confirmRegistration(services, codeOf(call),
                                              password == form.end() ? std::string() : password->second,
                                              call.request.peer);
  if (step.page) return pageReply(std::move(*step.page));
  call.slow = SlowReply{std::chrono::milliseconds(0), [check = std::move(step.check)] { return pageReply(check()); }};
  return {};
}

SlowReply jsonStep(SlowStep step) {
  return SlowReply{step.delay, [finish = std::move(step.finish)] { return jsonReply(finish()); }};
}

ApiReply lobbyReply(Services& services, Call& call) {
  const auto variant = call.query.find("variant");
  if (variant == call.query.end()) throw ApiError(400, "Неверный запрос: нужен параметр variant");
  return jsonReply(listWaiting(services, call.connection(), call.asker, variant->second));
}

ApiReply matchPollReply(Services& services, Call& call) {
  MatchPoll poll = pollMatch(services, call.connection(), call.asker.id, call.id);
  call.activity = poll.activity;
  return textReply(std::move(poll.record));
}

const Route ROUTES[] = {
    {"health.php", "GET", "", Asker::Anyone, Nothing,
     OnLoop{[](Services&, Call&) { return jsonReply(json{{"ok", true}}); }}},
    {"guest.php", "POST", "", Asker::Anyone, Body,
     OnLoop{[](Services& services, Call& call) {
       return jsonReply(guestLogin(services, call.body, call.request.peer));
     }}},
    {"register.php", "POST", "", Asker::Anyone, Body,
     OnPool{[](Services& services, Call& call) { return registerAccount(services, call.body, call.request.peer); }}},
    {"login.php", "POST", "", Asker::Anyone, Body,
     OnPool{[](Services& services, Call& call) { return login(services, call.body, call.request.peer); }}},
    {"confirm.php", "GET", "", Asker::Anyone, Nothing,
     OnLoop{[](Services& services, Call& call) { return pageReply(confirmationForm(services, codeOf(call))); }}},
    {"confirm.php", "POST", "", Asker::Anyone, Nothing, OnLoop{confirmationReply}},
    {"waiting.php", "GET", "status", Asker::Account, Id,
     OnLoop{[](Services& services, Call& call) {
       return jsonReply(waitingStatus(services, call.connection(), call.asker, call.id));
     }}},
    {"waiting.php", "GET", "", Asker::Account, Nothing, OnLoop{lobbyReply}},
    {"waiting.php", "POST", "", Asker::Account, Body,
     OnLoop{[](Services& services, Call& call) {
       return jsonReply(actOnWaiting(services, call.connection(), call.asker, call.body));
     }}},
    {"match.php", "GET", "", Asker::AccountId, Id, OnLoop{matchPollReply}},
    {"match.php", "POST", "", Asker::Account, Id | Body,
     OnLoop{[](Services& services, Call& call) {
       return textReply(actOnMatch(services, call.connection(), call.asker, call.id, call.body));
     }}},
};

// What follows the base path: the request's name and its query.
struct Target {
  std::string_view name;
  std::map<std::string, std::string> query;
};

Target targetOf(std::string_view target) {
  if (target.substr(0, API_BASE_PATH.size()) != API_BASE_PATH) throw ApiError(404, "Нет такого запроса");
  target.remove_prefix(API_BASE_PATH.size());
  const std::size_t mark = target.find('?');
  return {target.substr(0, mark),
          parseQuery(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1))};
}

const Route& routeOf(std::string_view name, const std::string& method,
                     const std::map<std::string, std::string>& query) {
  bool named = false;
  for (const Route& route : ROUTES) {
    if (route.name != name) continue;
    named = true;
    if (route.method == method && (route.selector.empty() || query.count(std::string(route.selector)))) return route;
  }
  if (!named) throw ApiError(404, "Нет такого запроса");
  throw ApiError(405, "Этот запрос не поддерживает метод " + method);
}

json objectBody(const std::string& text) {
  json body = json::parse(text, nullptr, false);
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
    // The number has to fill the whole text: "12" passes, while "12x", "+12" and a value too large
    // for 64 bits end in the 400 below.
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return id;
  }
  throw ApiError(400, "Неверный запрос: нужен числовой параметр id");
}

// Reads what the route takes, in the order of its refusals: the asker's
// token, then the id, then the body.
void admit(Services& services, const Route& route, Call& call) {
  if (route.asker != Asker::Anyone) {
    call.lease.emplace(services.store.connect());
    if (route.asker == Asker::AccountId) {
      call.asker.id = authenticatedId(services, call.connection(), call.request.authorization);
    } else {
      call.asker = authenticate(services, call.connection(), call.request.authorization);
    }
  }
  if (route.takes & Id) call.id = idParameter(call.query);
  if (route.takes & Body) call.body = objectBody(call.request.body);
}

}  // namespace

void Api::handle(const ApiRequest& request, ReplySink done) {
  std::optional<ActivityNote> activity;
  std::optional<SlowReply> slow;
  ApiReply reply = answered([&] {
    Target target = targetOf(request.target);
    const Route& route = routeOf(target.name, request.method, target.query);
    Call call(request, std::move(target.query));
    admit(services_, route, call);
    if (const auto* pooled = std::get_if<OnPool>(&route.handler)) {
      slow = jsonStep(pooled->slowStep(services_, call));
      return ApiReply{};
    }
    ApiReply answer = std::get<OnLoop>(route.handler).reply(services_, call);
    activity = call.activity;
    slow = std::move(call.slow);
    return answer;
  });
  if (slow) return runSlow(std::move(*slow), std::move(done));
  if (!activity) return done(std::move(reply));
  services_.activity.record(*activity, [reply = std::move(reply), done = std::move(done)](bool stored) mutable {
    done(stored ? std::move(reply) : errorReply(500, INTERNAL_ERROR));
  });
}

void Api::runSlow(SlowReply step, ReplySink done) {
  WorkPool::Job job{[finish = std::move(step.finish), done] { done(answered(finish)); },
                    [done] { done(errorReply(503, STOPPING)); }};
  if (step.delay.count() > 0) {
    // A login slowed for its e-mail's failures: the pool's room is refused as a limit.
    if (!services_.slowWork.postAt(std::chrono::steady_clock::now() + step.delay, std::move(job))) {
      done(errorReply(429, OVERLOADED));
    }
    return;
  }
  if (!services_.slowWork.post(std::move(job))) done(errorReply(503, OVERLOADED));
}

void Api::startRemovingExpired() {
  services_.slowWork.every(CLEANUP_INTERVAL, [this] { removeExpired(services_); });
}

}  // namespace selvary::server
