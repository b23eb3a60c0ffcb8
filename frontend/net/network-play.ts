// Network play as the page reaches it: the one place that hands net/ to app/.
import { byId, page } from "../app/page";
import type { NetworkPlay } from "../app/network";
import { openRulesScreen } from "../app/rules-screen";
import { currentGame } from "../app/session";
import type { Variant } from "../rules/types";
import { checkServer, loadAccountToken, login, logout, register, renderAccountStatus, showAccountRow } from "./account";
import { lobbyVariant, openLobby, returnToLobby, stopLobbyPolling } from "./lobby";
import { isMatchRunning, LEAVE_MATCH_QUESTION, leaveMatch } from "./match";
import { describeMatchRules, STANDARD_MATCH_RULES, waitingGameRules } from "./match-rules";
import { matchState } from "./match-state";
import { renderMatch } from "./match-view";
import { onMatchBoardClick, resign } from "./net-turn";
import { refreshRunningMatch, resumeMatch } from "./resume";
import { confirmReady, createWaiting, enterWaitRoom } from "./waiting";
import { currentWaiting, leaveWaiting, setCurrentWaiting, stopWaitPolling } from "./waiting-state";

function onClick(element: Element, handler: (element: HTMLElement) => void): void {
  element.addEventListener("click", () => handler(element as HTMLElement));
}

export const networkPlay: NetworkPlay = {
  loadAccount: loadAccountToken,

  attachHandlers() {
    for (const button of document.querySelectorAll("[data-net-variant]")) {
      onClick(button, (element) => openLobby(element.dataset.netVariant as Variant));
    }
    onClick(byId("btn-create"), () => {
      stopLobbyPolling();
      openRulesScreen(lobbyVariant, "net-create", "lobby");
    });
    onClick(page.resignButton, () => void resign());
    onClick(byId("menu-resume"), () => void resumeMatch());
    onClick(byId("acc-login"), () => void login());
    onClick(byId("acc-register"), () => void register());
    onClick(byId("acc-logout"), logout);
  },

  showMenuStatus(serverRow, accountRow) {
    showAccountRow(accountRow);
    void checkServer(serverRow);
    void refreshRunningMatch();
  },

  leaveQuestion: () => (isMatchRunning() ? LEAVE_MATCH_QUESTION : null),

  renderAccountStatus,

  matchRulesText(mode) {
    return describeMatchRules(mode === "net-create" ? STANDARD_MATCH_RULES : waitingGameRules(currentWaiting));
  },

  startFromRules(mode, variant) {
    if (mode === "net-create") void createWaiting(variant);
    else {
      void confirmReady();
      enterWaitRoom();
    }
  },

  returnToLobby() {
    leaveWaiting();
    returnToLobby();
  },
  stopLobbyPolling,

  leaveForMenu() {
    if (currentGame.mode === "net") leaveMatch();
    stopWaitPolling();
    stopLobbyPolling();
    setCurrentWaiting(null);
  },

  onBoardClick: onMatchBoardClick,
  redrawBoard: () => renderMatch(matchState.currentMatch),
};
