// Match replies the real game server does not give: a success without a usable record,
// a taken turn whose record still shows the local player to move, and requests that get
// no reply at all.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLogFiles } from "../app/game-log";
import { currentGame } from "../app/session";
import { useMemoryLog } from "../app/test-log";
import { answerDialog, shownDialog, text } from "../app/test-page";
import { markerCenter, layoutForCanvas } from "../board/geometry";
import { applyMoves, initialPosition } from "../rules/position";
import { applyMatchUpdate, enterMatch, leaveMatch, pollMatch } from "./match";
import { UNUSABLE_MATCH, type MatchRecord } from "./records";
import { matchState } from "./match-state";
import { renderMatch, TURN_WAITS_FOR_SERVER } from "./match-view";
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

/** The whole local turn of [3, 5] at the short start: 12 → 7, then 12 → 9; the match is entered first unless it is shown. */
function playTurn(): void {
  if (matchState.matchPosition === null) {
    enterMatch(matchRecord());
    applyMatchUpdate(matchRecord());
  }
  for (const [from, to] of [[12, 7], [12, 9]]) {
    clickAt(from);
    clickAt(to);
    vi.advanceTimersByTime(750);
  }
}

const realSetTimeout = globalThis.setTimeout;

/** Moves the page's timers on in steps, with real time in each for requests to end, until `check` holds. */
async function timePassesUntil(check: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 15000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`still not ${what}`);
    vi.advanceTimersByTime(250);
    await new Promise((resolve) => realSetTimeout(resolve, 2));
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

  it("that is taken is not undone by a poll sent before it and answered after it", async () => {
    const moves = [
      { from: 12, to: 7, die: 5 },
      { from: 12, to: 9, die: 3 },
    ];
    const taken = matchRecord({
      state: applyMoves(initialPosition("short"), 0, moves),
      state_before: initialPosition("short"),
      last_moves: moves,
      dice: [4, 2],
      turn: 1,
    });
    // polls get the record before the turn, held until the turn's answer is in
    const before = replyWith({ match: matchRecord() });
    let releasePolls: () => void = () => {};
    const pollsReleased = new Promise<void>((release) => (releasePolls = release));
    stand.answer = ({ method }) => (method === "POST" ? replyWith({ match: taken })() : pollsReleased.then(before));
    enterMatch(matchRecord());
    applyMatchUpdate(matchRecord());
    const stalePoll = pollMatch(matchState.generation);
    for (const [from, to] of [[12, 7], [12, 9]]) {
      clickAt(from);
      clickAt(to);
      vi.advanceTimersByTime(750);
    }
    await settled();
    expect(text("status")).toBe("Ход соперника (Боря)…");
    releasePolls();
    await stalePoll;
    expect(text("status")).toBe("Ход соперника (Боря)…");
    expect(canvas.dataset.dice).toBe("4,2");
    expect(JSON.parse(canvas.dataset.state!)).toEqual(taken.state);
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

describe("a turn whose request got no reply", () => {
  const SENT_TURN =
    'POST match.php?id=7 {"action":"move","moves":[{"from":12,"to":7,"die":5},{"from":12,"to":9,"die":3}]}';
  const turnTaken = () =>
    matchRecord({
      state: { ...initialPosition("short"), points: initialPosition("short").points.map((n, i) => (i === 12 ? n - 2 : i === 7 || i === 9 ? n + 1 : n)) },
      state_before: initialPosition("short"),
      last_moves: [
        { from: 12, to: 7, die: 5 },
        { from: 12, to: 9, die: 3 },
      ],
      turn: 1,
      dice: [2, 4],
    });

  it("is sent once more while the server still shows the same roll to move, and the second answer is merged", async () => {
    let posts = 0;
    stand.answer = ({ method }) => {
      if (method === "GET") return replyWith({ match: matchRecord() })();
      posts += 1;
      return posts === 1 ? { status: 200, cut: "before" } : replyWith({ match: turnTaken() })();
    };
    playTurn();
    await settled();
    expect(stand.sent().filter((line) => line.startsWith("POST"))).toEqual([SENT_TURN, SENT_TURN]);
    expect(text("status")).toBe("Ход соперника (Боря)…");
    expect(matchState.replaying).toBe(false);
  });

  it.each<[string, () => MatchRecord, string]>([
    ["shows it taken", turnTaken, "Ход соперника (Боря)…"],
    ["shows the same position with other dice", () => matchRecord({ dice: [6, 1] }), "Ваш ход (Аня): 6 и 1"],
    ["shows the opponent to move on the same position and dice", () => matchRecord({ turn: 1 }), "Ход соперника (Боря)…"],
    ["shows the match ended meanwhile", () => matchRecord({ status: "finished", winner: 1 }), "Победил: Боря"],
  ])("is not sent again when the record fetched %s", async (_, fetched, status) => {
    let sent = false;
    stand.answer = ({ method }) => {
      if (method === "GET") return replyWith({ match: sent ? fetched() : matchRecord() })();
      sent = true;
      return { status: 200, body: '{"match":{"id":7', cut: "body" };
    };
    playTurn();
    await settled();
    expect(stand.sent().filter((line) => line.startsWith("POST"))).toEqual([SENT_TURN]);
    expect(text("status")).toBe(status);
    // the player's own turn is not replayed
    expect(matchState.replaying).toBe(false);
  });

  it("refused by the server is not sent again", async () => {
    stand.answer = ({ method }) =>
      method === "GET" ? replyWith({ match: matchRecord() })() : { status: 409, body: '{"error":"Ход не по правилам"}' };
    playTurn();
    await settled();
    expect(stand.sent().filter((line) => line.startsWith("POST"))).toEqual([SENT_TURN]);
    await vi.waitFor(() => expect(text("status")).toBe("Ошибка хода: Ход не по правилам"));
  });

  it.each([
    ["cuts its connections", "the same roll to move", [SENT_TURN, SENT_TURN]],
    ["cuts its connections", "the turn taken", [SENT_TURN]],
    ["stops answering", "the same roll to move", [SENT_TURN, SENT_TURN]],
    ["stops answering", "the turn taken", [SENT_TURN]],
  ])("with a server that %s is kept on the board and, once the server shows %s, sent as it needs", async (outage, back, posts) => {
    let reachable = true;
    let taken = false;
    stand.answer = ({ method }) => {
      if (!reachable) return outage === "cuts its connections" ? { status: 200, cut: "before" } : new Promise(() => {});
      if (method === "GET") return replyWith({ match: taken ? turnTaken() : matchRecord() })();
      taken = true;
      return replyWith({ match: turnTaken() })();
    };
    const played = applyMoves(initialPosition("short"), 0, [
      { from: 12, to: 7, die: 5 },
      { from: 12, to: 9, die: 3 },
    ]);
    enterMatch(matchRecord());
    await vi.waitFor(() => expect(text("status")).toBe("Ваш ход (Аня): 3 и 5"));
    reachable = false;
    playTurn();
    // a stalled request is given up after its time, and so is the fetch that checks it
    await timePassesUntil(() => text("status") === TURN_WAITS_FOR_SERVER, "the turn waits");
    expect(JSON.parse(canvas.dataset.state!)).toEqual(played);
    expect(canvas.dataset.dice).toBe("");
    // polls that fail meanwhile keep telling that the turn waits
    await timePassesUntil(() => matchState.failedPolls >= 3, "three polls failed");
    expect(text("status")).toBe(TURN_WAITS_FOR_SERVER);

    reachable = true;
    taken = back === "the turn taken";
    await timePassesUntil(() => text("status") === "Ход соперника (Боря)…", "the server's record shown");
    expect(stand.sent().filter((line) => line.startsWith("POST"))).toEqual(posts);
    expect(JSON.parse(canvas.dataset.state!)).toEqual(turnTaken().state);
    expect(matchState.replaying).toBe(false);
  });
});

describe("polls that fail", () => {
  it("three in a row tell that the server is out of reach, until the first answer", async () => {
    let reachable = true;
    stand.answer = () => (reachable ? replyWith({ match: matchRecord({ turn: 1 }) })() : { status: 200, cut: "before" });
    enterMatch(matchRecord({ turn: 1 }));
    await vi.waitFor(() => expect(text("status")).toBe("Ход соперника (Боря)…"));
    reachable = false;
    const polled = async (count: number) => {
      vi.advanceTimersByTime(1500);
      await vi.waitFor(() => expect(stand.sent()).toHaveLength(count));
      await vi.waitFor(() => expect(matchState.failedPolls).toBe(count - 1));
    };
    await polled(2);
    await polled(3);
    expect(text("status")).toBe("Ход соперника (Боря)…");
    await polled(4);
    expect(text("status")).toBe("Нет связи с сервером…");
    // a redraw in between keeps telling it
    renderMatch(matchState.currentMatch);
    expect(text("status")).toBe("Нет связи с сервером…");
    reachable = true;
    vi.advanceTimersByTime(1500);
    await vi.waitFor(() => expect(text("status")).toBe("Ход соперника (Боря)…"));
  });
});

describe("polls the server answers with a refusal", () => {
  it.each([
    ["an unknown token", { status: 401, body: '{"error":"Нужен вход"}' }, "Нужен вход"],
    ["a forbidden match", { status: 403 }, "Ошибка 403"],
    ["a match it does not know", { status: 404, body: '{"error":"Партия не найдена"}' }, "Партия не найдена"],
    ["a server fault", { status: 503 }, "Ошибка 503"],
    ["no usable record", { status: 200, body: "{}" }, UNUSABLE_MATCH],
  ])("show what it said for %s, and never that it cannot be reached", async (_, refusal, told) => {
    let refusing = false;
    stand.answer = () => (refusing ? refusal : replyWith({ match: matchRecord({ turn: 1 }) })());
    enterMatch(matchRecord({ turn: 1 }));
    await vi.waitFor(() => expect(text("status")).toBe("Ход соперника (Боря)…"));
    refusing = true;
    for (let poll = 2; poll <= 5; poll++) {
      vi.advanceTimersByTime(1500);
      await vi.waitFor(() => expect(stand.sent()).toHaveLength(poll));
      await vi.waitFor(() => expect(text("status")).toBe(told));
    }
    expect(matchState.failedPolls).toBe(0);
  });
});

describe("a resignation's answer", () => {
  it("is not undone by a poll sent before it and answered after it", async () => {
    const resigned = matchRecord({ status: "finished", winner: 1, result: "resigned", turn: null, dice: [] });
    let releasePolls: () => void = () => {};
    const pollsReleased = new Promise<void>((release) => (releasePolls = release));
    stand.answer = ({ method }) =>
      method === "POST" ? replyWith({ match: resigned })() : pollsReleased.then(replyWith({ match: matchRecord() }));
    enterMatch(matchRecord());
    applyMatchUpdate(matchRecord());
    const stalePoll = pollMatch(matchState.generation);
    const resigning = resign();
    await vi.waitFor(() => expect(shownDialog()?.title).toBe("Сдаться?"));
    answerDialog("Сдаться");
    await resigning;
    expect(text("status")).toBe("Победил: Боря");
    releasePolls();
    await stalePoll;
    expect(text("status")).toBe("Победил: Боря");
    expect(matchState.currentMatch?.status).toBe("finished");
  });
});
