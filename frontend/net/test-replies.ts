// Test support: points the page at a loopback stand-in whose replies a test names,
// for replies the real game server never gives. Registers its own hooks.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { useServerBaseUrl } from "./api";
import { startReplyServer } from "./reply-server.mjs";

/** `cut` breaks the connection off: "before" any reply, or in the reply's "body". */
type Reply = { status: number; body?: string; cut?: "before" | "body" };
/** A reply now, or a promise of one to hold it back. */
export type Answer = (request: { method: string; url: string }) => Reply | Promise<Reply>;

export interface StandIn {
  /** What the stand-in answers from now on; an empty JSON object at the start of each test. */
  answer: Answer;
  /** The requests so far, each as "METHOD path body" with the path after the base. */
  sent(): string[];
  /** The requests so far as they came in. */
  requests(): Awaited<ReturnType<typeof startReplyServer>>["requests"];
}

/** A JSON reply with status 200. */
export const replyWith = (body: unknown) => () => ({ status: 200, body: JSON.stringify(body) });

export function useReplyStandIn(): StandIn {
  let server: Awaited<ReturnType<typeof startReplyServer>>;
  const standIn: StandIn = {
    answer: replyWith({}),
    sent: () => server.requests.map(({ method, url, body }) => `${method} ${url.replace("/api/", "")} ${body}`.trim()),
    requests: () => server.requests,
  };
  beforeAll(async () => {
    server = await startReplyServer((request) => standIn.answer(request));
  });
  afterAll(() => server.close());
  beforeEach(() => {
    useServerBaseUrl(server.baseUrl);
    server.requests.length = 0;
    standIn.answer = replyWith({});
  });
  return standIn;
}
