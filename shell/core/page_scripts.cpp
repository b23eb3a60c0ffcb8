#include "page_scripts.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace selvary::shell {

namespace {

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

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
  async function byMessage(command, args, headers) {
    const bytes = isBytes(args);
    const reply = await window.webkit.messageHandlers["@CHANNEL@"].postMessage({
      command, key, headers: Object.fromEntries(headers.entries()),
      bytes: bytes ? Array.from(toBytes(args)) : null,
      json: bytes ? null : JSON.stringify(args),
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
  replace_all(text, "@CHANNEL@", kMessageChannel);
  replace_all(text, "@GLOBAL@", kBridgeGlobal);
  replace_all(text, "@OS@", os_name);
  replace_all(text, "@SERVER_URL@", nlohmann::json(server_url).dump());
  return text;
}

std::string opener_page_script() {
  std::string text = kOpenerScript;
  replace_all(text, "@GLOBAL@", kBridgeGlobal);
  return text;
}

}  // namespace selvary::shell
