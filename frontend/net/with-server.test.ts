// Accounts, the lobby and the waiting room against the real game server on a loopback port,
// with a scripted second player.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startGameServer } from "../e2e/game-server.mjs";
import { NetPlayer } from "../e2e/net-player.mjs";
import { openGameLog, useLogFiles } from "../app/game-log";
import { currentGame } from "../app/session";
import { loadSettings, settings, SETTINGS_KEY } from "../app/settings";
import { useMemoryLog, type MemoryLog } from "../app/test-log";
import { answerDialog, loadPage, shownDialog, text } from "../app/test-page";
import { account, checkServer, ensureGuest, login, logout, register } from "./account";
import { useServerBaseUrl } from "./api";
import { joinWaiting, openLobby, refreshLobby, stopLobbyPolling } from "./lobby";
import { leaveMatch } from "./match";
import { matchState } from "./match-state";
import { raisePollGeneration } from "./poll-generation";
import { refreshRunningMatch, resumeMatch } from "./resume";
import { confirmReady, createWaiting, pollWaitingStatus } from "./waiting";
import { currentWaiting, setCurrentWaiting, stopWaitPolling, waitingRole } from "./waiting-state";

let server: Awaited<ReturnType<typeof startGameServer>>;
let log: MemoryLog;

beforeAll(async () => {
  server = await startGameServer();
});
afterAll(() => server.stop());
beforeEach(() => {
  loadPage();
  localStorage.clear();
  localStorage.setItem(SETTINGS_KEY, JSON.stringify({ nick: "Аня" }));
  loadSettings();
  useServerBaseUrl(server.baseUrl);
  Object.assign(account, { token: null, nick: "", guest: true });
  setCurrentWaiting(null, null);
  log = useMemoryLog();
  openGameLog();
});
afterEach(() => {
  stopLobbyPolling();
  stopWaitPolling();
  useLogFiles(null);
  vi.restoreAllMocks();
});

// No shell runs here, so the credential store refuses every token, and the log says so each time.
const accountLines = async () => (await log.lines()).filter((line) => !line.startsWith("Сеть: аккаунт не сохранён"));

const fill = (email: string, password: string) => {
  (document.getElementById("acc-email") as HTMLInputElement).value = email;
  (document.getElementById("acc-pass") as HTMLInputElement).value = password;
};

// the server chooses the sides
function opponentNick(): string | null | undefined {
  const match = matchState.currentMatch;
  return match?.me === 0 ? match.black_nick : match?.white_nick;
}

async function robotWith(variant: "short" | "long", nick = "Робот") {
  const robot = new NetPlayer(server.baseUrl);
  await robot.guestLogin(nick);
  return { robot, waiting: await robot.create(variant) };
}

describe("accounts", () => {
  it("the health check reads «подключён»", async () => {
    const row = document.getElementById("menu-server")!;
    await checkServer(row);
    expect([row.textContent, row.className]).toEqual(["подключён", "st-value st-on"]);
  });

  it("a guest login takes the saved nick, holds the server's token and is logged", async () => {
    await expect(ensureGuest()).resolves.toBe(true);
    expect(account).toMatchObject({ nick: "Аня", guest: true });
    expect(account.token).toMatch(/\S/);
    expect(await accountLines()).toEqual(["Сеть: гостевой вход как «Аня»"]);
  });

  it("registration, the confirmation link and login give a registered account", async () => {
    fill("anya@example.org", "пароль-длинный");
    await register();
    expect(text("acc-hint")).toMatch(/^\S.* Проверьте почту и подтвердите email\.$/);
    expect(account.token).toBeNull();

    await login();
    expect(text("acc-status")).toBe("не привязан");
    expect(text("acc-hint")).not.toBe("Вход выполнен");

    const link = server.confirmationLinks().at(-1)!;
    expect((await fetch(link)).ok).toBe(true);
    const confirmed = await fetch(link, { method: "POST", body: new URLSearchParams({ password: "пароль-длинный" }) });
    expect(confirmed.ok).toBe(true);
    await login();
    expect(text("acc-hint")).toBe("Вход выполнен");
    expect(text("acc-status")).toBe("зарегистрирован: Аня");
    expect(account.guest).toBe(false);
    logout();
    expect(text("acc-status")).toBe("не привязан");
    expect(await accountLines()).toEqual(["Сеть: вход как «Аня»", "Сеть: выход из аккаунта"]);
  });

  it("after a logout the next lobby refresh makes a new guest login", async () => {
    await ensureGuest();
    const first = account.token;
    logout();
    await refreshLobby();
    expect(account.token).not.toBeNull();
    expect(account.token).not.toBe(first);
  });

  it("a guest token the server does not know is replaced on the next lobby refresh", async () => {
    Object.assign(account, { token: "0".repeat(64), nick: "Гость", guest: true });
    await refreshLobby();
    expect(text("lobby-list")).not.toMatch(/^Ошибка загрузки/);
    expect(account.token).not.toBe("0".repeat(64));
  });
});

describe("the lobby and the waiting room", () => {
  it("log in as a guest, list a scripted player's game, join it and show its rules", async () => {
    const { waiting } = await robotWith("long");
    openLobby("long");
    await vi.waitFor(() => expect(document.querySelector("#lobby-list .lobby-nick")?.textContent).toBe("Робот"));
    document.querySelector<HTMLElement>("#lobby-list .lobby-row button")!.click();
    await vi.waitFor(() => expect(waitingRole).toBe("joiner"));
    expect(currentWaiting).toMatchObject({ id: waiting.id, status: "matched", joiner_nick: "Аня", creator_nick: "Робот" });
    expect(text("rules-mode")).toBe("Сетевая игра — вы присоединяетесь");
  });

  it("lists a game whose creator has the player's own nick", async () => {
    await robotWith("long", "Аня");
    openLobby("long");
    await vi.waitFor(() => expect(document.querySelector("#lobby-list .lobby-nick")?.textContent).toBe("Аня"));
    expect(account.nick).toBe("Аня");
  });

  it.each([
    ["blanks only", "   "],
    ["25 characters", "Очень-длинный-ник-игрока1"],
  ])("a nick of %s refused by the server: the lobby shows why, and a new game is not sent without an account", async (_, nick) => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ nick }));
    loadSettings();
    const refusal = "Ник должен быть от 1 до 24 символов, без управляющих знаков";
    await refreshLobby();
    expect(text("lobby-list")).toBe(`Не удалось войти: ${refusal}`);

    const fetches = vi.spyOn(globalThis, "fetch");
    await createWaiting("short");
    expect(text("wait-text")).toBe(`Не удалось создать партию: ${refusal}`);
    expect(fetches.mock.calls.map(([url]) => String(url).replace(server.baseUrl, ""))).toEqual(["guest.php"]);
    expect(account.token).toBeNull();
  });

  it("a new game made before any lobby visit logs in as a guest first", async () => {
    await createWaiting("short");
    expect([waitingRole, text("wait-text")]).toEqual(["creator", "Партия создана, ожидаем соперника…"]);
    expect(await accountLines()).toEqual(["Сеть: гостевой вход как «Аня»"]);
  });

  it("a failed join shows the server's text", async () => {
    await ensureGuest();
    const joined = joinWaiting(987654);
    await vi.waitFor(() => expect(shownDialog()?.text).toBe("Не удалось присоединиться: Игра не найдена"));
    answerDialog("Закрыть");
    await joined;
  });

  it("follow the game from creation to the scripted player's joining", async () => {
    await ensureGuest();
    await createWaiting("short");
    expect(waitingRole).toBe("creator");
    expect(text("wait-text")).toBe("Партия создана, ожидаем соперника…");
    const robot = new NetPlayer(server.baseUrl);
    await robot.guestLogin("Робот");
    await robot.join(currentWaiting!.id);
    await pollWaitingStatus(raisePollGeneration());
    expect(text("wait-text")).toMatch(/^Противник найден: Робот\. Правила партии: Розыгрыш первого хода: белые;/);
    expect((document.getElementById("wait-start") as HTMLButtonElement).disabled).toBe(false);

    await confirmReady();
    expect((document.getElementById("wait-start") as HTMLButtonElement).textContent).toBe("Ожидаем подтверждения соперника…");
    await robot.ready(currentWaiting!.id);
    await pollWaitingStatus(raisePollGeneration());
    expect([currentGame.mode, opponentNick()]).toEqual(["net", "Робот"]);
    expect(await log.lines()).toContain(`Сеть: соперник найден (Робот), партия №${matchState.currentMatch!.id}`);
    leaveMatch();
  });

  it("the joiner whose confirmation comes second enters the match from the ready reply", async () => {
    const { robot, waiting } = await robotWith("short");
    await ensureGuest();
    openLobby("short");
    await vi.waitFor(() => expect(document.querySelector("#lobby-list .lobby-nick")?.textContent).toBe("Робот"));
    document.querySelector<HTMLElement>("#lobby-list .lobby-row button")!.click();
    await vi.waitFor(() => expect(waitingRole).toBe("joiner"));
    await robot.ready(waiting.id);
    await confirmReady();
    expect([currentGame.mode, opponentNick()]).toEqual(["net", "Робот"]);
    leaveMatch();
  });
});

describe("what the main menu hears of the player's match", () => {
  const resumeOffered = () => document.getElementById("menu-resume")!.style.display !== "none";

  /** A match of the page's guest «Аня» against a scripted player, both having moved once where they could. */
  async function matchUnderWay() {
    const page = new NetPlayer(server.baseUrl);
    await page.guestLogin("Аня");
    Object.assign(account, { token: page.token, nick: "Аня", guest: true });
    const { robot, waiting } = await robotWith("short");
    await page.join(waiting.id);
    await robot.ready(waiting.id);
    const { match } = (await page.ready(waiting.id)) as { match: { id: number } };
    await page.playTurnIfMine(match.id);
    await robot.playTurnIfMine(match.id);
    return { id: match.id, robot, page };
  }

  it("offers the match the player has left and shows it where it stands, without replaying the last turn", async () => {
    const { id, page } = await matchUnderWay();
    await refreshRunningMatch();
    expect(resumeOffered()).toBe(true);
    const standing = await page.match(id);
    await resumeMatch();
    expect([currentGame.mode, matchState.currentMatch!.id, matchState.replaying]).toEqual(["net", id, false]);
    expect(matchState.matchPosition).toEqual(standing.state);
    expect(resumeOffered()).toBe(false);
    leaveMatch();
  });

  it("offers a match that ended while the player was away once: it shows the result with its reason and counts it", async () => {
    const { id, robot } = await matchUnderWay();
    await robot.resign(id);
    await refreshRunningMatch();
    expect(resumeOffered()).toBe(true);
    await resumeMatch();
    expect([currentGame.mode, matchState.currentMatch!.status]).toEqual(["net", "finished"]);
    expect([text("overlay-title"), text("overlay-sub")]).toEqual(["Вы победили!", "Соперник сдался"]);
    expect(currentGame.stats.net.short).toEqual({ w: 1, l: 0 });
    leaveMatch();
    await refreshRunningMatch();
    expect(resumeOffered()).toBe(false);
  });

  it("offers nothing once the player has seen the match end", async () => {
    const { id, page } = await matchUnderWay();
    await page.resign(id);
    await refreshRunningMatch();
    expect(resumeOffered()).toBe(false);
  });

  it("makes a new guest login for a nick changed in the settings once no match runs, and none while one does", async () => {
    const { id, robot, page } = await matchUnderWay();
    const inMatch = account.token;
    settings.nick = "Аня Б.";
    await refreshRunningMatch();
    expect(account.token).toBe(inMatch);

    await robot.resign(id);
    // the player has seen the end, so the server names no match any more
    await page.match(id);
    await refreshRunningMatch();
    expect(account).toMatchObject({ nick: "Аня Б.", guest: true });
    expect(account.token).not.toBe(inMatch);
    expect(text("menu-account")).toBe("гость: Аня Б.");
    expect(await log.lines()).toContain("Сеть: гостевой вход как «Аня Б.»");
    // the new account is the one the server knows: a game it creates bears the new nick
    await createWaiting("long");
    const listed = (await robot.list("long")).find((entry: { id: unknown }) => entry.id === currentWaiting!.id);
    expect(listed?.creator_nick).toBe("Аня Б.");
  });
});
