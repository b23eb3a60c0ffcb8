// Test support: every request the page makes, and whether the page has its whole reply yet,
// so that a test can wait for a poll to end before it moves the page's timers on.
import { vi } from "vitest";

// the page's timers may be the test's; waiting for a reply takes real time
const realSetTimeout = globalThis.setTimeout;

export interface WatchedRequest {
  url: string;
  /** The page has read the whole reply, or the request has failed. */
  ended: boolean;
}

/** Watches the page's requests from now on; `vi.restoreAllMocks` ends the watch. */
export function watchRequests() {
  const requests: WatchedRequest[] = [];
  const realFetch = globalThis.fetch;
  vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
    const request: WatchedRequest = { url: String(input), ended: false };
    requests.push(request);
    try {
      const response = await realFetch(input, init);
      const readBody = response.text.bind(response);
      response.text = () => readBody().finally(() => (request.ended = true));
      return response;
    } catch (failure) {
      request.ended = true;
      throw failure;
    }
  });
  const matching = (part: string) => requests.filter(({ url }) => url.includes(part));
  return {
    requests,
    /** Requests whose address holds `part`. */
    sent: (part: string) => matching(part).length,
    /** Of those, the ones still waiting for their reply. */
    out: (part: string) => matching(part).filter(({ ended }) => !ended).length,
    /** Waits in real time, without moving the page's timers, until no request of `part` is out. */
    async ended(part: string): Promise<void> {
      const deadline = Date.now() + 15000;
      while (matching(part).some(({ ended }) => !ended)) {
        if (Date.now() > deadline) throw new Error(`a request of ${part} is still out`);
        await new Promise((resolve) => realSetTimeout(resolve, 5));
      }
      // the page goes on from the reply in the tasks after it
      await new Promise((resolve) => realSetTimeout(resolve, 5));
    },
  };
}
