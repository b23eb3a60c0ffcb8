// The lobby list from replies the real server would not send: odd entries and failures.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachButtonHandlers } from "../app/buttons";
import { answerDialog, loadPage, shownDialog, text } from "../app/test-page";
import { account } from "./api";
import { joinWaiting, openLobby, refreshLobby, stopLobbyPolling } from "./lobby";
import { readLobbyAnswer } from "./records";
import { watchRequests } from "./test-requests";
import { replyWith, useReplyStandIn } from "./test-replies";
import { currentWaiting, setCurrentWaiting, stopWaitPolling, waitingRole } from "./waiting-state";

const RULES = { first_roll: "white", double_cube: false, long_double_head: 1, time_limit: 0 };

const stand = useReplyStandIn();
const sent = stand.sent;
const listing = (matches: unknown) => replyWith({ matches });

function rows(): string[][] {
  return [...document.getElementById("lobby-list")!.children].map((row) =>
    row.className === "lobby-empty"
      ? ["lobby-empty", row.textContent!]
      : [
          row.querySelector(".lobby-nick")!.textContent!,
          row.querySelector(".lobby-st")!.className,
          row.querySelector(".lobby-st")!.textContent!,
          row.querySelector(".lobby-rules")!.textContent!,
          row.querySelector("button")!.className,
          row.querySelector("button")!.textContent!,
        ],
  );
}

beforeEach(() => {
  loadPage();
  account.token = "tok";
  setCurrentWaiting(null, null);
});
afterEach(() => {
  stopLobbyPolling();
  stopWaitPolling();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("refreshLobby", () => {
  it("shows each entry's nick, presence, variant and rules, as text", async () => {
    const markup = "<img src=x onerror=alert(1)>";
    stand.answer = listing([
      { id: 1, creator_nick: markup, alive: true, variant: "short", rules: RULES },
      { id: 2, creator_nick: "Вера", alive: false, variant: "giant", rules: { ...RULES, time_limit: 30 } },
    ]);
    await refreshLobby();
    expect(rows()).toEqual([
      [markup, "lobby-st alive", "готов", `короткие · ${"Розыгрыш первого хода: белые; Куб удвоения: нет; Дубль в длинных (с головы): одна шашка; Лимит времени на ход: нет"}`, "btn small", "Присоединиться"],
      [
        "Вера",
        "lobby-st stale",
        "зависший",
        "длинные · Розыгрыш первого хода: белые; Куб удвоения: нет; Дубль в длинных (с головы): одна шашка; Лимит времени на ход: 30 с. (нестандартные правила — в разработке)",
        "btn small",
        "Присоединиться",
      ],
    ]);
    expect(document.querySelector("#lobby-list img")).toBeNull();
  });

  it.each([
    ["an empty list", listing([]), "Сейчас нет активных запросов. Можете создать свою игру или сыграть в одиночном режиме"],
    [
      "an entry without rules",
      listing([{ id: 1, creator_nick: "Аня", alive: true, variant: "short", rules: RULES }, { id: 2, creator_nick: "Вера", alive: true, variant: "short" }]),
      "Ошибка загрузки: сервер прислал неполный ответ",
    ],
    ["a reply without a list", () => ({ status: 200, body: "{}" }), "Ошибка загрузки: сервер прислал неполный ответ"],
    [
      "an entry whose rules are not rules",
      listing([{ id: 1, creator_nick: "Аня", alive: true, variant: "short", rules: { ...RULES, double_cube: "нет" } }]),
      "Ошибка загрузки: сервер прислал неполный ответ",
    ],
    [
      "a running match of no variant",
      replyWith({ matches: [], running_match: { id: 5, variant: "giant" } }),
      "Ошибка загрузки: сервер прислал неполный ответ",
    ],
    ["a failed request", () => ({ status: 401, body: '{"error":"Нужен вход"}' }), "Ошибка загрузки: Нужен вход"],
    ["a request that got no reply", () => ({ status: 200, cut: "before" as const }), "Ошибка загрузки: нет связи с сервером"],
  ])("with %s leaves one line", async (_, reply, line) => {
    stand.answer = reply;
    await refreshLobby();
    expect(rows()).toEqual([["lobby-empty", line]]);
  });

  it("without an account and no guest login sends no list request", async () => {
    account.token = null;
    stand.answer = () => ({ status: 503 });
    await refreshLobby();
    expect(rows()).toEqual([["lobby-empty", "Не удалось подключиться к серверу"]]);
    expect(sent()).toEqual(['POST guest.php {"nick":"Игрок"}']);
  });

  it.each([
    ["a guest's", true, ["lobby-empty", "Сейчас нет активных запросов. Можете создать свою игру или сыграть в одиночном режиме"]],
    ["a registered account's", false, ["lobby-empty", "Ошибка загрузки: Неизвестный токен"]],
  ])("replaces %s token that the server no longer takes only for a guest", async (_, guest, shown) => {
    Object.assign(account, { token: "stale", nick: "Гость 3", guest });
    stand.answer = ({ url }) => {
      const token = stand.requests().at(-1)!.headers.authorization;
      if (url.endsWith("guest.php")) return { status: 200, body: '{"token":"fresh","nick":"Гость 9","guest":true}' };
      return token === "Bearer fresh" ? listing([])() : { status: 401, body: '{"error":"Неизвестный токен"}' };
    };
    await refreshLobby();
    expect(rows()).toEqual([shown]);
    expect(account.token).toBe(guest ? "fresh" : "stale");
    expect(sent().filter((request) => request.includes("guest.php"))).toHaveLength(guest ? 1 : 0);
  });

  it("keeps the old list until the answer comes", async () => {
    stand.answer = listing([{ id: 1, creator_nick: "Аня", alive: true, variant: "short", rules: RULES }]);
    await refreshLobby();
    stand.answer = listing([]);
    const pending = refreshLobby();
    expect(rows()[0][0]).toBe("Аня");
    await pending;
    expect(rows()[0][0]).toBe("lobby-empty");
  });
});

describe("the lobby answer", () => {
  it("names the asker's running match, and none when the server names none", () => {
    const entry = { id: 1, creator_nick: "Аня", alive: true, variant: "short", rules: RULES };
    expect(readLobbyAnswer({ matches: [entry], running_match: { id: "m-5", variant: "long" } })).toEqual({
      matches: [entry],
      running_match: { id: "m-5", variant: "long" },
    });
    expect(readLobbyAnswer({ matches: [], running_match: null }).running_match).toBeNull();
    expect(readLobbyAnswer({ matches: [] }).running_match).toBeNull();
  });
});

describe("the lobby's refresh", () => {
  it("runs at once on entry and then every 10 s, one timer however often it is entered", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    stand.answer = listing([]);
    openLobby("long");
    openLobby("long");
    expect(text("lobby-title")).toBe("Игра по сети — длинные сельвары");
    await vi.waitFor(() => expect(sent()).toHaveLength(2));
    vi.advanceTimersByTime(9999);
    expect(sent()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(sent()).toHaveLength(3));
    expect(new Set(sent())).toEqual(new Set(["GET waiting.php?variant=long"]));
    stopLobbyPolling();
    vi.advanceTimersByTime(30000);
    expect(sent()).toHaveLength(3);
  });
});

describe("joinWaiting", () => {
  it("joins with the entry's id as the same JSON value and opens the rules of the joined game", async () => {
    const waiting = { id: "w-7", variant: "long", rules: { ...RULES, time_limit: 20 }, status: "matched", ttl_sec: 200, creator_nick: "Аня", joiner_nick: "Я", ready_me: false };
    stand.answer = () => ({ status: 200, body: JSON.stringify({ waiting }) });
    await joinWaiting("w-7");
    expect(sent()).toEqual(['POST waiting.php {"action":"join","id":"w-7"}']);
    expect([currentWaiting, waitingRole]).toEqual([waiting, "joiner"]);
    expect(document.querySelector(".screen.active")!.id).toBe("screen-rules");
    expect(text("rules-title")).toBe("Правила — длинные сельвары");
    expect(document.getElementById("rules-text")!.lastElementChild!.textContent).toContain("Лимит времени на ход: 20 с");
  });

  // The server keeps a join only for a joiner that asks about the game at least every 15 s.
  it.each([
    ["«Назад» on the rules screen", false, "#screen-rules [data-goto-back]"],
    ["«Отменить» in the waiting room", true, "#wait-cancel"],
  ])("asks about the joined game every 1.5 s until the joiner leaves by %s", async (_, confirm, way) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const waiting = { id: 41, variant: "short", rules: RULES, status: "matched", ttl_sec: 200, creator_nick: "Аня", joiner_nick: "Я", ready_me: false };
    stand.answer = ({ method, url }) =>
      method === "POST"
        ? replyWith({ waiting })()
        : url.includes("status=")
          ? replyWith({ status: "matched", waiting })()
          : listing([])();
    attachButtonHandlers();
    const watch = watchRequests();
    const STATUS = "waiting.php?status=1&id=41";
    // each poll 1.5 s after the one before has ended
    const polls = async (count: number) => {
      for (let poll = 0; poll < count; poll++) {
        const asked = watch.sent(STATUS);
        vi.advanceTimersByTime(1499);
        expect(watch.sent(STATUS)).toBe(asked);
        vi.advanceTimersByTime(1);
        expect(watch.sent(STATUS)).toBe(asked + 1);
        await watch.ended(STATUS);
      }
    };
    await joinWaiting(41);
    await polls(10);
    if (confirm) {
      document.getElementById("rules-action")!.click();
      expect(document.querySelector(".screen.active")!.id).toBe("screen-wait");
      await watch.ended("waiting.php");
      await polls(10);
      expect(watch.sent(STATUS)).toBe(20);
    }
    document.querySelector<HTMLElement>(way)!.click();
    expect([currentWaiting, waitingRole, document.querySelector(".screen.active")!.id]).toEqual([null, null, "screen-lobby"]);
    const asked = watch.sent(STATUS);
    vi.advanceTimersByTime(1500 * 10);
    expect(watch.sent(STATUS)).toBe(asked);
    // every request sent has arrived before the next test counts its own
    await watch.ended("");
  });

  it("shows the time-out at once when the joined game ran out while its rules were read", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const waiting = { id: 43, variant: "short", rules: RULES, status: "matched", ttl_sec: 200, creator_nick: "Аня", joiner_nick: "Я", ready_me: false };
    stand.answer = ({ method }) => (method === "POST" ? replyWith({ waiting })() : replyWith({ status: "gone" })());
    attachButtonHandlers();
    await joinWaiting(43);
    vi.advanceTimersByTime(1500);
    vi.useRealTimers();
    await vi.waitFor(() => expect(text("wait-cancel")).toBe("В меню"));
    expect(document.querySelector(".screen.active")!.id).toBe("screen-rules");
    document.getElementById("rules-action")!.click();
    expect([text("wait-text"), text("wait-cancel"), (document.getElementById("wait-start") as HTMLButtonElement).disabled]).toEqual([
      "Время ожидания соперника вышло. Попробуйте ещё раз или сыграйте в одиночном режиме",
      "В меню",
      true,
    ]);
    expect(sent().filter((request) => request.startsWith("POST"))).toEqual(['POST waiting.php {"action":"join","id":43}']);
    expect(shownDialog()).toBeNull();
    document.getElementById("wait-cancel")!.click();
    expect(document.querySelector(".screen.active")!.id).toBe("screen-menu");
    // the main menu's server check arrives before the next test counts its own requests
    await vi.waitFor(() => expect(sent()).toContain("GET health.php"));
  });

  it.each([
    ["a failure", () => ({ status: 409, body: '{"error":"Игра уже занята"}' }), "Не удалось присоединиться: Игра уже занята"],
    ["a reply without the game", () => ({ status: 200, body: "{}" }), "Не удалось присоединиться: сервер прислал неполный ответ"],
    ["a game without a status", replyWith({ waiting: { id: 3, variant: "short", rules: RULES } }), "Не удалось присоединиться: сервер прислал неполный ответ"],
  ])("after %s tells it in the page, stays in the lobby and refreshes it once the message is closed", async (_, reply, message) => {
    stand.answer = reply;
    const joined = joinWaiting(3);
    await vi.waitFor(() => expect(shownDialog()).toEqual({ title: "", text: message, buttons: ["Закрыть"] }));
    stand.answer = listing([]);
    expect(sent()).toHaveLength(1);
    answerDialog("Закрыть");
    await joined;
    await vi.waitFor(() => expect(rows()).toEqual([["lobby-empty", expect.stringMatching(/^Сейчас нет/)]]));
    expect(sent().slice(1)).toEqual([expect.stringMatching(/^GET waiting\.php\?variant=(short|long)$/)]);
    expect(currentWaiting).toBeNull();
  });
});
