// The one request routine: what it sends and how a reply becomes a result or a failure text.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "../app/test-page";
import { checkServer } from "./account";
import { account, apiRequest, failureMessage, postRequest, SERVER_BASE_URL, TransportFailure, useServerBaseUrl } from "./api";
import { startReplyServer } from "./reply-server.mjs";
import { useReplyStandIn } from "./test-replies";

// What the stand-in answers, by the path after the base.
const REPLIES: Record<string, { status: number; body?: string }> = {
  "bare-503": { status: 503 },
  "empty-error": { status: 400, body: '{"error":""}' },
  "error-text": { status: 409, body: '{"error":"Ник <b>занят</b>"}' },
  "error-not-text": { status: 422, body: '{"error":17}' },
  "html-500": { status: 500, body: "<html>Internal Server Error</html>" },
  "redirect-like-302": { status: 302, body: '{"ok":true}' },
  "ok-json": { status: 200, body: '{"ok":true,"n":1}' },
  "ok-created": { status: 201, body: '{"id":5}' },
  "ok-empty": { status: 200 },
  "ok-not-json": { status: 200, body: "ok" },
  "ok-array": { status: 200, body: "[1,2]" },
  "health.php": { status: 200, body: "not json" },
};

const stand = useReplyStandIn();
afterEach(() => vi.restoreAllMocks());
beforeEach(() => {
  stand.answer = ({ url }) => REPLIES[url.replace("/api/", "")] ?? { status: 404 };
  account.token = null;
});

describe("apiRequest", () => {
  it.each([
    ["no bridge", undefined, "http://127.0.0.1:8787/api/"],
    ["a bridge with an address", { serverBaseUrl: "https://игры.example/api/" }, "https://игры.example/api/"],
    ["a bridge that refused its address", { serverBaseUrl: "" }, ""],
  ])("takes its address at load from %s", async (_, bridge, expected) => {
    if (bridge) Object.defineProperty(window, "__SELVARY_BRIDGE__", { configurable: true, value: bridge });
    vi.resetModules();
    try {
      expect((await import("./api")).SERVER_BASE_URL).toBe(expected);
    } finally {
      delete (window as { __SELVARY_BRIDGE__?: unknown }).__SELVARY_BRIDGE__;
    }
  });

  it.each([
    ["bare-503", "Ошибка 503", 503],
    ["empty-error", "Ошибка 400", 400],
    ["error-text", "Ник <b>занят</b>", 409],
    ["error-not-text", "Ошибка 422", 422],
    ["html-500", "Ошибка 500", 500],
    ["redirect-like-302", "Ошибка 302", 302],
  ])("fails a %s reply with «%s»", async (path, message, status) => {
    await expect(apiRequest(path)).rejects.toMatchObject({ message, status });
  });

  it.each([
    ["ok-json", { ok: true, n: 1 }],
    ["ok-created", { id: 5 }],
    ["ok-empty", {}],
    ["ok-not-json", {}],
    ["ok-array", {}],
  ])("gives the body of a %s reply as an object", async (path, body) => {
    await expect(apiRequest(path)).resolves.toEqual(body);
  });

  it("sends the JSON content type on every request and the token only while one is held", async () => {
    await apiRequest("ok-json");
    account.token = "tok-1";
    await apiRequest("ok-json");
    await postRequest("ok-json", { email: "a@b", password: "п" });
    const [bare, withToken, posted] = stand.requests();
    expect([bare.method, bare.headers["content-type"], bare.headers.authorization]).toEqual([
      "GET",
      "application/json",
      undefined,
    ]);
    expect([withToken.method, withToken.headers.authorization]).toEqual(["GET", "Bearer tok-1"]);
    expect([posted.method, posted.headers["content-type"], posted.headers.authorization, posted.body]).toEqual([
      "POST",
      "application/json",
      "Bearer tok-1",
      '{"email":"a@b","password":"п"}',
    ]);
  });

  // Any header beyond these makes the web view ask the server first (a preflight) and can break CORS.
  it("sets exactly the JSON content type, and the bearer token while one is held, and no other header", async () => {
    const fetches = vi.spyOn(globalThis, "fetch");
    await apiRequest("ok-json");
    account.token = "tok-1";
    await postRequest("ok-json", { nick: "Аня" });
    const headersSent = fetches.mock.calls.map(([, init]) => [...new Headers(init?.headers).entries()]);
    expect(headersSent).toEqual([
      [["content-type", "application/json"]],
      [
        ["authorization", "Bearer tok-1"],
        ["content-type", "application/json"],
      ],
    ]);
  });

  it("fails at once, sending nothing, when no server address is set", async () => {
    useServerBaseUrl("");
    await expect(apiRequest("ok-json")).rejects.toThrow(new Error("Адрес сервера не задан"));
    expect(stand.requests()).toEqual([]);
  });

  it.each<[string, () => Promise<string>]>([
    ["nothing listens", async () => {
      const closed = await startReplyServer(() => ({ status: 200 }));
      await closed.close();
      return closed.baseUrl;
    }],
    ["the connection is broken off before any reply", async () => {
      stand.answer = () => ({ status: 200, cut: "before" });
      return SERVER_BASE_URL;
    }],
    ["the reply is cut off in its body", async () => {
      stand.answer = () => ({ status: 200, body: '{"match":', cut: "body" });
      return SERVER_BASE_URL;
    }],
  ])("fails with «нет связи с сервером», not the web view's own words, when %s", async (_, address) => {
    useServerBaseUrl(await address());
    const failure = await postRequest("match.php?id=1", { action: "resign" }).then(
      () => null,
      (error: Error) => error,
    );
    expect(failure).toBeInstanceOf(TransportFailure);
    expect(failureMessage(failure)).toBe("нет связи с сервером");
  });
});

describe("checkServer", () => {
  it("reads a successful reply that is not JSON as not healthy", async () => {
    loadPage();
    const row = document.getElementById("menu-server")!;
    await checkServer(row);
    expect([row.textContent, row.className]).toEqual(["ошибка", "st-value st-off"]);
  });

  it("shows «не подключён» when the server cannot be reached", async () => {
    loadPage();
    useServerBaseUrl("");
    const row = document.getElementById("menu-server")!;
    await checkServer(row);
    expect([row.textContent, row.className]).toEqual(["не подключён", "st-value st-off"]);
  });
});
