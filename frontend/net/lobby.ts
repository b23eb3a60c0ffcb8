// The lobby: the waiting games of one variant, refreshed on entry and every 10 s.
import { tell } from "../app/dialog";
import { byId } from "../app/page";
import { openRulesScreen } from "../app/rules-screen";
import { showScreen } from "../app/screens";
import type { Variant } from "../rules/types";
import { renewGuest, requireAccount } from "./account";
import { apiRequest, failureMessage, postRequest, RequestFailure, type Reply } from "./api";
import { refreshLobbySoon, startLobbyPolling, stopLobbyPolling } from "./lobby-polling";
import { describeMatchRules } from "./match-rules";
import { readLobbyAnswer, readWaitingGame, type LobbyEntry, type ServerId, type WaitingGame } from "./records";
import { pollWaitingFromNow } from "./waiting";
import { setCurrentWaiting } from "./waiting-state";

export { stopLobbyPolling } from "./lobby-polling";

export let lobbyVariant: Variant = "short";

function element(tag: string, className: string, text?: string): HTMLElement {
  const made = document.createElement(tag);
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function showOnly(text: string): void {
  byId("lobby-list").replaceChildren(element("div", "lobby-empty", text));
}

function lobbyRow(entry: LobbyEntry): HTMLElement {
  const who = element("div", "lobby-who");
  who.append(
    element("span", "lobby-nick", entry.creator_nick),
    entry.alive === true ? element("span", "lobby-st alive", "готов") : element("span", "lobby-st stale", "зависший"),
  );
  const variantWord = entry.variant === "short" ? "короткие" : "длинные";
  const info = element("div", "lobby-info");
  info.append(who, element("div", "lobby-rules", `${variantWord} · ${describeMatchRules(entry.rules)}`));
  const join = element("button", "btn small", "Присоединиться");
  join.addEventListener("click", () => void joinWaiting(entry.id));
  const row = element("div", "lobby-row");
  row.append(info, join);
  return row;
}

async function listWaiting(): Promise<Reply> {
  const path = `waiting.php?variant=${lobbyVariant}`;
  try {
    return await apiRequest(path);
  } catch (failure) {
    if (!(failure instanceof RequestFailure && failure.status === 401) || !(await renewGuest())) throw failure;
    return apiRequest(path);
  }
}

/** Fills the list from the server; failures are shown in the list. */
export async function refreshLobby(): Promise<void> {
  try {
    await requireAccount();
  } catch (failure) {
    // a server that refuses the guest login (such as for its nick) says why
    const refused = failure instanceof RequestFailure && failure.status >= 400 && failure.status < 500;
    showOnly(refused ? `Не удалось войти: ${failure.message}` : "Не удалось подключиться к серверу");
    return;
  }
  try {
    const { matches } = readLobbyAnswer(await listWaiting());
    if (matches.length === 0) {
      showOnly("Сейчас нет активных запросов. Можете создать свою игру или сыграть в одиночном режиме");
      return;
    }
    byId("lobby-list").replaceChildren(...matches.map(lobbyRow));
  } catch (failure) {
    showOnly(`Ошибка загрузки: ${failureMessage(failure)}`);
  }
}

/** Shows the lobby, refreshed at once and then every 10 s. */
export function returnToLobby(): void {
  showScreen("lobby");
  startLobbyPolling(refreshLobby);
}

/** The lobby of a variant, as the network screen's variant buttons open it. */
export function openLobby(variant: Variant): void {
  byId("lobby-title").textContent = `Игра по сети — ${variant === "short" ? "короткие сельвары" : "длинные сельвары"}`;
  lobbyVariant = variant;
  returnToLobby();
}

export async function joinWaiting(id: ServerId): Promise<void> {
  let waiting: WaitingGame;
  try {
    waiting = readWaitingGame((await postRequest("waiting.php", { action: "join", id })).waiting);
  } catch (failure) {
    await tell(`Не удалось присоединиться: ${failureMessage(failure)}`);
    refreshLobbySoon(refreshLobby);
    return;
  }
  setCurrentWaiting(waiting, "joiner");
  stopLobbyPolling();
  openRulesScreen(waiting.variant === "short" ? "short" : "long", "net-join", "lobby");
  pollWaitingFromNow();
}
