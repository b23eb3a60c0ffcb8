/*
 * Builds the scripts and the content policy for the application's pages by filling marks such as
 * "@KEY@" in fixed templates. The bridge script gives the page an `invoke` function that sends a
 * command by fetch or, if that fails, as a DOM event; the relay script takes such events to the
 * native message handler and returns the replies as events. Both scripts must be filled with the
 * same event names, or calls by message never meet their replies. The opener script calls `invoke`
 * through the global the bridge installs.
 */
#include "page_scripts.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace selvary::shell {

namespace {

// The search goes on behind the inserted text, so a replacement that contains the mark is not
// expanded again and the loop ends. `what` must not be empty, as an empty text is found at every
// position.
void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// `invoke` tries fetch first. Only a fetch that rejects gives null; then `viaMessages` stays set,
// so this call and the later ones go by message. A response with an error status is still an
// answer, and its body is thrown. Replies by message may come in another order than the calls, so
// `pending` finds the promise by id. toBytes keeps the offset and length of a view, so a view of 4
// bytes in a larger buffer sends just those 4.
constexpr const char kBridgeTemplate[] = R"JS((() => {
  "use strict";
  const key = "@KEY@";
  const endpoint = "@SCHEME@://localhost/";
  let viaMessages = false;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const toBytes = (v) =>
    v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  async function byFetch(command, args, headers) {
    const bytes = isBytes(args);
    headers.set("Content-Type", bytes ? "application/octet-stream" : "application/json");
    headers.set("@KEY_HEADER@", key);
    const response = await window.fetch(endpoint + encodeURIComponent(command), {
      method: "POST",
      body: bytes ? toBytes(args) : JSON.stringify(args),
      headers,
    }).catch(() => null);
    if (!response) return null;
    const type = (response.headers.get("Content-Type") || "").split(";")[0];
    const body = type === "application/json" ? await response.json()
      : type === "text/plain" ? await response.text() : await response.arrayBuffer();
    return { ok: response.ok, body };
  }
  // The message handler lives in an isolated world of this top frame only;
  // calls and replies cross to it as DOM events carrying JSON text.
  const pending = new Map();
  let lastCall = 0;
  window.addEventListener("@REPLY_EVENT@", (event) => {
    if (typeof event.detail !== "string") return;
    const reply = JSON.parse(event.detail);
    const settle = pending.get(reply.id);
    pending.delete(reply.id);
    if (settle) settle(reply);
  });
  async function byMessage(command, args, headers) {
    const bytes = isBytes(args);
    const id = ++lastCall;
    const reply = await new Promise((resolve) => {
      pending.set(id, resolve);
      window.dispatchEvent(new CustomEvent("@CALL_EVENT@", { detail: JSON.stringify({
        id, command, key, headers: Object.fromEntries(headers.entries()),
        bytes: bytes ? Array.from(toBytes(args)) : null,
        json: bytes ? null : JSON.stringify(args),
      }) }));
    });
    return { ok: reply.ok, body: reply.contentType === "application/json" ? JSON.parse(reply.body) : reply.body };
  }
  async function invoke(command, args = {}, options = undefined) {
    const headers = new Headers(options && options.headers ? options.headers : undefined);
    let answer = viaMessages ? null : await byFetch(command, args, headers);
    if (!answer) {
      viaMessages = true;
      answer = await byMessage(command, args, headers);
    }
    if (answer.ok) return answer.body;
    throw answer.body;
  }
  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke, os: "@OS@", serverBaseUrl: @SERVER_URL@ }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// The call's id is not sent to the handler; it is kept here and written after the reply's own
// fields, so it is the one the bridge finds in `pending`. Details are passed as strings, and a
// detail that is not a string or not JSON is ignored.
constexpr const char kRelayTemplate[] = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers["@CHANNEL@"];
  window.addEventListener("@CALL_EVENT@", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!call || typeof call !== "object") return;
    const { id, command, key, headers, bytes, json } = call;
    handler.postMessage({ command, key, headers, bytes, json }).then(
      (reply) => window.dispatchEvent(new CustomEvent("@REPLY_EVENT@", { detail: JSON.stringify({ ...reply, id }) })),
      () => {});
  });
})();
)JS";

// preventDefault comes after the scheme test, so a link with another scheme keeps the engine's own
// handling. A click the page has already handled is left alone. A relative href is resolved
// against the page before its scheme is read.
constexpr const char kOpenerScript[] = R"JS((() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || !(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    const url = new URL(link.href, window.location.href);
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window["@GLOBAL@"].invoke("plugin:opener|open_url", { url: url.href });
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& os_name, const std::string& key, const std::string& server_url) {
  // The key goes into a JS string literal; Z85 has neither quote nor backslash.
  if (key.find_first_of("\"\\") != std::string::npos) throw std::invalid_argument("key not embeddable");
  std::string text = kBridgeTemplate;
  replace_all(text, "@KEY@", key);
  replace_all(text, "@SCHEME@", kChannelScheme);
  replace_all(text, "@KEY_HEADER@", kKeyHeader);
  replace_all(text, "@CALL_EVENT@", kCallEvent);
  replace_all(text, "@REPLY_EVENT@", kReplyEvent);
  replace_all(text, "@GLOBAL@", kBridgeGlobal);
  replace_all(text, "@OS@", os_name);
  // dump() supplies the quotes and escapes, which is why this mark stands without quotes in the
  // template. It is filled last, so text in the address that looks like another mark stays as it
  // is.
  replace_all(text, "@SERVER_URL@", nlohmann::json(server_url).dump());
  return text;
}

std::string message_relay_script() {
  std::string text = kRelayTemplate;
  replace_all(text, "@CHANNEL@", kMessageChannel);
  replace_all(text, "@CALL_EVENT@", kCallEvent);
  replace_all(text, "@REPLY_EVENT@", kReplyEvent);
  return text;
}

std::string for_own_pages_only(const std::string& script, const std::vector<std::string>& own_origins) {
  return "if (" + nlohmann::json(own_origins).dump() + ".includes(window.location.origin)) {\n" + script + "}\n";
}

std::vector<std::string> inline_style_values(std::string_view html) {
  std::vector<std::string> values;
  constexpr std::string_view attribute = " style=\"";
  for (auto at = html.find(attribute); at != std::string_view::npos; at = html.find(attribute, at)) {
    // In `<p style="a:b">` the attribute is found at 2, the value starts at 10 and the quote at 13
    // ends it, giving "a:b". Only this spelling is found: lower case, double quotes and a space in
    // front.
    at += attribute.size();
    auto end = html.find('"', at);
    if (end == std::string_view::npos) break;
    values.emplace_back(html.substr(at, end - at));
    at = end;
  }
  return values;
}

std::string content_security_policy(const std::string& server_origin,
                                    const std::vector<std::string>& style_digests) {
  std::string styles = "style-src 'self'";
  // Digests apply to style attributes only with 'unsafe-hashes', so the keyword is added just when
  // there are digests to list.
  if (!style_digests.empty()) styles += " 'unsafe-hashes'";
  for (const auto& digest : style_digests) styles += " " + digest;
  std::string connect = std::string("connect-src 'self' ") + kChannelScheme + "://localhost";
  if (!server_origin.empty()) connect += " " + server_origin;
  return "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; " + styles +
         "; img-src 'self'; font-src 'self'; " + connect +
         "; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

std::string opener_page_script() {
  std::string text = kOpenerScript;
  replace_all(text, "@GLOBAL@", kBridgeGlobal);
  return text;
}

}  // namespace selvary::shell
