// Match replies the real game server does not give: a success without a usable record,
// and a taken turn whose record still shows the local player to move.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLogFiles } from "../app/game-log";
import { currentGame } from "../app/session";
import { useMemoryLog } from "../app/test-log";
import { answerDialog, shownDialog, text } from "../app/test-page";
import { markerCenter, layoutForCanvas } from "../board/geometry";
import { initialPosition } from "../rules/position";
import { applyMatchUpdate, enterMatch, leaveMatch } from "./match";
import { UNUSABLE_MATCH } from "./match-requests";
import { matchState } from "./match-state";
import { resign } from "./net-turn";
import { loadMatchPage, matchRecord } from "./test-match-page";
import { replyWith, useReplyStandIn } from "./test-replies";

const stand = useReplyStandIn();
let canvas: HTMLCanvasElement;

beforeEach(() => {
  canvas = loadMatchPage();
  useMemoryLog();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "performance"] });
});

afterEach(() => {
  if (currentGame.mode === "net") leaveMatch();
  vi.useRealTimers();
  vi.restoreAllMocks();
  useLogFiles(null);
});

function clickAt(point: number): void {
  const { x, y } = markerCenter(layoutForCanvas(canvas), point, 0);
  canvas.dispatchEvent(new MouseEvent("click", { clientX: x, clientY: y, bubbles: true }));
}

/** The whole local turn of [3, 5] at the short start: 12 → 7, then 12 → 9. */
function playTurn(): void {
  enterMatch(matchRecord());
  applyMatchUpdate(matchRecord());
  for (const [from, to] of [[12, 7], [12, 9]]) {
    clickAt(from);
    clickAt(to);
    vi.advanceTimersByTime(750);
  }
}

const settled = () => vi.waitFor(() => expect(matchState.submitting).toBe(false));

describe("a turn sent to the server", () => {
  it("that is answered without a usable record is refused, and the server's position comes back", async () => {
    stand.answer = ({ method }) => (method === "POST" ? { status: 200, body: "not json" } : replyWith({ match: matchRecord() })());
    playTurn();
    await settled();
    await vi.waitFor(() => expect(stand.sent().filter((line) => line.startsWith("GET"))).not.toHaveLength(0));
    expect(stand.sent()).toContain('POST match.php?id=7 {"action":"move","moves":[{"from":12,"to":7,"die":5},{"from":12,"to":9,"die":3}]}');
    await vi.waitFor(() => expect(canvas.dataset.dice).toBe("3,5"));
    expect(text("status")).toBe(`Ошибка хода: ${UNUSABLE_MATCH}`);
    expect(JSON.parse(canvas.dataset.state!)).toEqual(initialPosition("short"));
  });

  it("that is taken while the record still shows the local turn goes on from the server's position", async () => {
    const served = matchRecord({ dice: [6, 1] });
    stand.answer = replyWith({ match: served });
    playTurn();
    await settled();
    expect(matchState.pendingMoves).toEqual([]);
    expect(canvas.dataset.dice).toBe("6,1");
    expect(JSON.parse(canvas.dataset.state!)).toEqual(initialPosition("short"));
    expect(text("status")).toBe("Ваш ход (Аня): 6 и 1");
    clickAt(12);
    expect(matchState.matchSelected).toBe(12);
  });
});

describe("a resignation", () => {
  it("answered without a usable record is told as failed", async () => {
    stand.answer = replyWith({});
    enterMatch(matchRecord());
    applyMatchUpdate(matchRecord());
    const resigned = resign();
    await vi.waitFor(() => expect(shownDialog()?.title).toBe("Сдаться?"));
    answerDialog("Сдаться");
    await vi.waitFor(() => expect(shownDialog()?.text).toBe(`Не удалось сдаться: ${UNUSABLE_MATCH}`));
    answerDialog("Закрыть");
    await resigned;
    expect(stand.sent()).toContain('POST match.php?id=7 {"action":"resign"}');
  });
});
