// The three requests on a match: fetch it, send a whole turn, resign. Each reply must
// hold a record the page can use; one that does not fails like a refused request.
import type { Move } from "../rules/types";
import { apiRequest, POLL_TIMEOUT_MS, postRequest, type Reply } from "./api";
import { readMatchRecord, type MatchRecord, type ServerId } from "./records";

function matchOf(reply: Reply): MatchRecord {
  return readMatchRecord(reply.match);
}

// The identifier is the server's own, but it still must not change which request is made.
function matchPath(id: ServerId): string {
  return `match.php?id=${encodeURIComponent(String(id))}`;
}

export async function fetchMatch(id: ServerId): Promise<MatchRecord> {
  return matchOf(await apiRequest(matchPath(id), { timeoutMs: POLL_TIMEOUT_MS }));
}

/** Sends the whole turn, each move as exactly `from`, `to` and `die`. */
export async function submitTurn(id: ServerId, moves: readonly Move[]): Promise<MatchRecord> {
  const body = { action: "move", moves: moves.map(({ from, to, die }) => ({ from, to, die })) };
  return matchOf(await postRequest(matchPath(id), body));
}

export async function resignMatch(id: ServerId): Promise<MatchRecord> {
  return matchOf(await postRequest(matchPath(id), { action: "resign" }));
}
