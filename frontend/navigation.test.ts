// The page from start-up on: screens, menus and the network screens they lead to.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { account, useServerBaseUrl } from "./net/api";
import { stopLobbyPolling } from "./net/lobby";
import type { WaitingGame } from "./net/records";
import { currentWaiting, setCurrentWaiting, startWaitPolling, stopWaitPolling } from "./net/waiting-state";
import { SCORE_KEY } from "./app/score";
import { hideMenus, showScreen } from "./app/screens";
import { SETTINGS_KEY } from "./app/settings";
import { startUp } from "./app/start";
import { loadPage, text } from "./app/test-page";

function activeScreens(): string[] {
  return [...document.querySelectorAll(".screen.active")].map((screen) => screen.id);
}

function layerDisplay(): string {
  return document.getElementById("menu-layer")!.style.display;
}

function click(selector: string): void {
  document.querySelector<HTMLElement>(selector)!.click();
}

function statusRows(): [string, string, string][] {
  return [...document.querySelectorAll(".menu-status .st-row")].map((row) => {
    const value = row.children[1];
    return [row.children[0].textContent!, value.textContent!, value.className];
  });
}

beforeEach(() => {
  localStorage.clear();
  loadPage();
});

describe("the page before and after start-up", () => {
  it("shows the main menu with its load-time rows before the script has run", () => {
    expect(activeScreens()).toEqual(["screen-menu"]);
    expect(layerDisplay()).toBe("block");
    expect(statusRows()).toEqual([
      ["Ник", "Игрок", "st-value"],
      ["Сервер", "не подключён", "st-value st-off"],
      ["Аккаунт", "не привязан", "st-value st-off"],
      ["Версия", "0.1.0", "st-value"],
    ]);
    expect(document.getElementById("resign-btn")!.style.display).toBe("none");
    expect(document.getElementById("undo")!.style.display).toBe("");
  });

  it("fills the status rows, the score and the version at start-up", async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ nick: "Аня" }));
    localStorage.setItem(SCORE_KEY, JSON.stringify({ white: 3, black: 1 }));
    await startUp();
    expect(statusRows()).toEqual([
      ["Ник", "Аня", "st-value"],
      ["Сервер", "проверка…", "st-value"],
      ["Аккаунт", "не привязан", "st-value st-off"],
      ["Версия", "0.1.0 (сборка 2026-09-18)", "st-value"],
    ]);
    expect(text("score")).toBe("Счёт: вы 3 — 1 ИИ");
  });

  it("puts stored texts into the page as plain text", async () => {
    const markup = '<img src=x onerror="alert(1)">';
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ nick: markup }));
    await startUp();
    expect(text("menu-nick")).toBe(markup);
    click('[data-goto="settings"]');
    expect((document.getElementById("set-nick") as HTMLInputElement).value).toBe(markup);
    expect(document.querySelector("img")).toBeNull();
  });
});

describe("screen transitions", () => {
  beforeEach(() => startUp());

  it.each([
    ["Одиночная игра", "single"],
    ["Игра по сети", "net-type"],
    ["Настройки", "settings"],
    ["Рейтинг", "rating"],
  ])("goes from the menu by «%s» to %s and back", (label, screen) => {
    const item = [...document.querySelectorAll<HTMLElement>(".menu-item")].find((b) => b.textContent === label)!;
    item.click();
    expect(activeScreens()).toEqual([`screen-${screen}`]);
    document.querySelector<HTMLElement>(`#screen-${screen} [data-goto="menu"]`)!.click();
    expect(activeScreens()).toEqual(["screen-menu"]);
    expect(layerDisplay()).toBe("block");
  });

  it("fills the settings and rating screens on the way in", () => {
    click('[data-goto="settings"]');
    expect(document.querySelectorAll("#set-rules .rule-line")).toHaveLength(6);
    click('#screen-settings [data-goto="menu"]');
    click('[data-goto="rating"]');
    expect(document.querySelectorAll("#rating-body tr")).toHaveLength(4);
  });

  it.each([
    ["long", "Правила — длинные сельвары"],
    ["short", "Правила — короткие сельвары"],
  ])("opens the rules of %s from the single-player screen and returns there", (variant, title) => {
    click('[data-goto="single"]');
    click(`[data-variant="${variant}"]`);
    expect(activeScreens()).toEqual(["screen-rules"]);
    expect(text("rules-title")).toBe(title);
    click("[data-goto-back]");
    expect(activeScreens()).toEqual(["screen-single"]);
  });

  it.each([
    ["short", "Игра по сети — короткие сельвары"],
    ["long", "Игра по сети — длинные сельвары"],
  ])("goes from the network screen to the lobby of %s and back", (variant, title) => {
    click('[data-goto="net-type"]');
    click(`[data-net-variant="${variant}"]`);
    expect(activeScreens()).toEqual(["screen-lobby"]);
    expect(text("lobby-title")).toBe(title);
    click('#screen-lobby [data-goto="net-type"]');
    expect(activeScreens()).toEqual(["screen-net-type"]);
  });

  it("saves the settings and shows the menu with the new nick", () => {
    click('[data-goto="settings"]');
    (document.getElementById("set-nick") as HTMLInputElement).value = "Борис";
    click("#set-save");
    expect(activeScreens()).toEqual(["screen-menu"]);
    expect(text("menu-nick")).toBe("Борис");
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).nick).toBe("Борис");
  });

  it("drops the settings edits on the way back", () => {
    click('[data-goto="settings"]');
    (document.getElementById("set-nick") as HTMLInputElement).value = "Борис";
    click('#screen-settings [data-goto="menu"]');
    expect(text("menu-nick")).toBe("Игрок");
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
  });

  it.each(["#menu-btn", "#overlay-menu-btn"])("comes back from the board by %s with the overlay hidden", (button) => {
    hideMenus();
    document.getElementById("overlay")!.classList.add("visible");
    click('[data-goto="rating"]');
    hideMenus();
    click(button);
    expect(activeScreens()).toEqual(["screen-menu"]);
    expect(layerDisplay()).toBe("block");
    expect(document.getElementById("overlay")!.classList.contains("visible")).toBe(button === "#menu-btn");
  });

  it("leaves no screen active for a name without a screen, with the layer up", () => {
    hideMenus();
    showScreen("nowhere" as never);
    expect(activeScreens()).toEqual([]);
    expect(layerDisplay()).toBe("block");
  });

  it("makes the top bar, board and status bar inert exactly while the layer is up", () => {
    const inert = () =>
      [".topbar", ".board-wrap", ".statusbar"].map((selector) => document.querySelector(selector)!.hasAttribute("inert"));
    expect(inert()).toEqual([true, true, true]);
    hideMenus();
    expect(inert()).toEqual([false, false, false]);
    click("#menu-btn");
    expect(inert()).toEqual([true, true, true]);
    hideMenus();
    showScreen("nowhere" as never);
    expect(inert()).toEqual([true, true, true]);
    expect(document.getElementById("menu-layer")!.hasAttribute("inert")).toBe(false);
  });

  it("keeps the active screen while the layer is down", () => {
    click('[data-goto="rating"]');
    hideMenus();
    expect(layerDisplay()).toBe("none");
    expect(activeScreens()).toEqual(["screen-rating"]);
  });
});

describe("before the rules screen was ever opened", () => {
  it("its back button does nothing", async () => {
    vi.resetModules();
    await import("./test-setup");
    const { startUp: freshStartUp } = await import("./app/start");
    loadPage();
    await freshStartUp();
    document.querySelector<HTMLElement>("[data-goto-back]")!.click();
    expect(activeScreens()).toEqual(["screen-menu"]);
  });
});

describe("the network screens and the account rows", () => {
  beforeEach(async () => {
    useServerBaseUrl("");
    Object.assign(account, { token: null, nick: "", guest: true });
    await startUp();
  });
  afterEach(() => {
    stopLobbyPolling();
    stopWaitPolling();
    vi.useRealTimers();
  });

  it.each([
    [{ token: "t", nick: "Гость 12", guest: true }, "гость: Гость 12", "гость: Гость 12"],
    [{ token: "t", nick: "Аня", guest: false }, "Аня", "зарегистрирован: Аня"],
    [{ token: null, nick: "", guest: true }, "не привязан", "не привязан"],
  ])("show the account %o in the menu and on the settings screen", (held, menuRow, settingsLine) => {
    Object.assign(account, held);
    click('[data-goto="rating"]');
    click('#screen-rating [data-goto="menu"]');
    const row = statusRows()[2];
    expect(row).toEqual(["Аккаунт", menuRow, held.token ? "st-value st-on" : "st-value st-off"]);
    click('[data-goto="settings"]');
    expect(text("acc-status")).toBe(settingsLine);
  });

  it("show the server as not reached once the check has failed", async () => {
    click('[data-goto="rating"]');
    click('#screen-rating [data-goto="menu"]');
    expect(statusRows()[1]).toEqual(["Сервер", "проверка…", "st-value"]);
    await vi.waitFor(() => expect(statusRows()[1]).toEqual(["Сервер", "не подключён", "st-value st-off"]));
  });

  it("stop the lobby's refresh by «Назад» and start it anew with the next variant", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    click('[data-goto="net-type"]');
    click('[data-net-variant="short"]');
    // the next refresh waits for the one sent on entry
    await vi.waitFor(() => expect(vi.getTimerCount()).toBe(1));
    click('#screen-lobby [data-goto="net-type"]');
    expect(vi.getTimerCount()).toBe(0);
    click('[data-net-variant="long"]');
    await vi.waitFor(() => expect(vi.getTimerCount()).toBe(1));
    await vi.waitFor(() => expect(text("lobby-list")).toBe("Не удалось подключиться к серверу"));
  });

  it("lead from the lobby to the rules of a game to create, and back to a refreshed lobby", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    click('[data-goto="net-type"]');
    click('[data-net-variant="long"]');
    click("#btn-create");
    expect(vi.getTimerCount()).toBe(0);
    expect(activeScreens()).toEqual(["screen-rules"]);
    expect([text("rules-title"), text("rules-mode"), text("rules-action")]).toEqual([
      "Правила — длинные сельвары",
      "Сетевая игра — создание партии",
      "Создать и ожидать соперника",
    ]);
    click("[data-goto-back]");
    expect(activeScreens()).toEqual(["screen-lobby"]);
    await vi.waitFor(() => expect(vi.getTimerCount()).toBe(1));
  });

  it("create the game from the rules screen and show the waiting room", async () => {
    click('[data-goto="net-type"]');
    click('[data-net-variant="short"]');
    click("#btn-create");
    click("#rules-action");
    expect(activeScreens()).toEqual(["screen-wait"]);
    await vi.waitFor(() => expect(text("wait-text")).toBe("Не удалось создать партию: Адрес сервера не задан"));
    click("#wait-cancel");
    expect(activeScreens()).toEqual(["screen-lobby"]);
  });

  it.each(["#menu-btn", "#overlay-menu-btn"])("leave the waiting room and the lobby alone by %s", (button) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    click('[data-goto="net-type"]');
    click('[data-net-variant="short"]');
    setCurrentWaiting({ id: 1 } as WaitingGame, "creator");
    startWaitPolling(async () => undefined);
    hideMenus();
    click(button);
    expect(vi.getTimerCount()).toBe(0);
    expect(currentWaiting).toBeNull();
    expect(activeScreens()).toEqual(["screen-menu"]);
  });
});
