// The poll chain on its own: each tick starts once the one before has ended and an
// interval has passed, whatever starts, stops or asks for a tick at once in between.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Poller } from "./poller";

/** Ticks that end when the test says; what each tick was started by. */
function ticks(label = "tick") {
  const started: string[] = [];
  const ends: (() => void)[] = [];
  const tick = () => {
    started.push(label);
    return new Promise<void>((resolve) => ends.push(resolve));
  };
  const endNext = async () => {
    ends.shift()!();
    // the chain goes on in the microtasks after the tick's end
    for (let step = 0; step < 5; step++) await Promise.resolve();
  };
  return { started, tick, endNext, out: () => ends.length };
}

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => vi.useRealTimers());

describe("a poller", () => {
  it("ticks an interval after the last tick has ended, never while one is out", async () => {
    const poller = new Poller(1500);
    const { started, tick, endNext, out } = ticks();
    poller.start(tick, { now: true });
    expect(started).toHaveLength(1);
    vi.advanceTimersByTime(10_000);
    expect([started.length, out()]).toEqual([1, 1]);
    await endNext();
    vi.advanceTimersByTime(1499);
    expect(started).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(started).toHaveLength(2);
    poller.stop();
    await endNext();
    vi.advanceTimersByTime(10_000);
    expect(started).toHaveLength(2);
  });

  it("started again while a tick is out ticks anew only once that tick has ended", async () => {
    const poller = new Poller(1500);
    const first = ticks("first");
    const second = ticks("second");
    poller.start(first.tick, { now: true });
    poller.start(second.tick, { now: true });
    expect([first.started, second.started]).toEqual([["first"], []]);
    await first.endNext();
    expect(second.started).toEqual(["second"]);
    await second.endNext();
    vi.advanceTimersByTime(1500);
    expect([first.started, second.started]).toEqual([["first"], ["second", "second"]]);
    poller.stop();
  });

  it("asked for a tick at once runs it now, or once the tick out has ended, and then goes on as before", async () => {
    const poller = new Poller(10_000);
    const { started, tick, endNext } = ticks();
    poller.start(tick);
    poller.runNow();
    expect(started).toHaveLength(1);
    poller.runNow();
    expect(started).toHaveLength(1);
    await endNext();
    expect(started).toHaveLength(2);
    await endNext();
    vi.advanceTimersByTime(9999);
    expect(started).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(started).toHaveLength(3);
    poller.stop();
    poller.runNow();
    expect(started).toHaveLength(3);
  });
});
