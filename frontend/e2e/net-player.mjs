// A scripted second player: a small HTTP client of the game server that speaks
// the same requests as the page and plays legal turns found by the real engine.
//
//   const player = new NetPlayer(server.baseUrl);
//   await player.guestLogin("Робот");
//   const waiting = await player.create("short");
import createEngine from "../rules/generated/engine.mjs";

let enginePromise;
function engine() {
  enginePromise ??= createEngine();
  return enginePromise;
}

/** The first of the turn list's turns (bytes: per turn its length, then from, to, die of each move). */
function firstTurn(bytes) {
  if (bytes.length === 0) return [];
  const moves = [];
  for (let k = 0, i = 1; k < bytes[0]; k++, i += 3) moves.push({ from: bytes[i], to: bytes[i + 1], die: bytes[i + 2] });
  return moves;
}

export class NetPlayer {
  /** @param {string} baseUrl the server's address ending in "/api/" */
  constructor(baseUrl, { origin = "selvary://localhost" } = {}) {
    this.baseUrl = baseUrl;
    this.origin = origin;
    this.token = null;
    this.nick = "";
  }

  /** One request; resolves with the reply object, rejects with the server's error text or the status. */
  async request(path, body) {
    const headers = { "Content-Type": "application/json", Origin: this.origin };
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const response = await fetch(this.baseUrl + path, {
      method: body === undefined ? "GET" : "POST",
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let reply = {};
    try {
      reply = JSON.parse(text);
    } catch {
      // not JSON: an empty object, as the page reads it
    }
    if (!response.ok) {
      const error = new Error(reply?.error || `Ошибка ${response.status}`);
      error.status = response.status;
      throw error;
    }
    return reply;
  }

  async guestLogin(nick) {
    return this.takeSession(await this.request("guest.php", { nick }));
  }

  async login(email, password) {
    return this.takeSession(await this.request("login.php", { email, password }));
  }

  register(nick, email, password) {
    return this.request("register.php", { nick, email, password });
  }

  takeSession(reply) {
    this.token = reply.token;
    this.nick = reply.nick;
    return reply;
  }

  /** The lobby list of a variant. */
  async list(variant) {
    return (await this.request(`waiting.php?variant=${variant}`)).matches;
  }

  async create(variant) {
    return (await this.request("waiting.php", { action: "create", variant })).waiting;
  }

  async join(id) {
    return (await this.request("waiting.php", { action: "join", id })).waiting;
  }

  /** The reply holds `match` once both have confirmed, otherwise `waiting`. */
  ready(id) {
    return this.request("waiting.php", { action: "ready", id });
  }

  cancel(id) {
    return this.request("waiting.php", { action: "cancel", id });
  }

  /** The reply's `status` ("waiting", "matched", "started" or "gone"), `waiting` and, once started, `match`. */
  status(id) {
    return this.request(`waiting.php?status=1&id=${encodeURIComponent(String(id))}`);
  }

  async match(id) {
    return (await this.request(`match.php?id=${id}`)).match;
  }

  async move(id, moves) {
    return (await this.request(`match.php?id=${id}`, { action: "move", moves })).match;
  }

  async resign(id) {
    return (await this.request(`match.php?id=${id}`, { action: "resign" })).match;
  }

  /** A legal whole turn for the record's dice, found by the engine; empty when no move can be played. */
  async legalTurn(record) {
    const rules = await engine();
    const headsUsed = record.heads?.[record.me] ?? 0;
    return firstTurn(rules.legalTurnBytes(record.state, record.me, record.dice, record.variant, headsUsed));
  }

  /** Plays a legal turn when the match is playing and it is this player's turn; gives the record after it. */
  async playTurnIfMine(id) {
    const record = await this.match(id);
    if (record.status !== "playing" || record.turn !== record.me) return record;
    const moves = await this.legalTurn(record);
    return moves.length === 0 ? record : this.move(id, moves);
  }
}
