// A poll as a chain: the next request goes out only once the last one has ended, so a
// server that stalls holds one request of each poller, not a growing pile of them.
export class Poller {
  private tick: (() => Promise<unknown>) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = false;
  private runWhenDone = false;

  constructor(private readonly intervalMs: number) {}

  /** Polls with `tick` from now on: at once when `now`, else after one interval; a running chain is stopped first. */
  start(tick: () => Promise<unknown>, { now = false }: { now?: boolean } = {}): void {
    this.stop();
    this.tick = tick;
    if (now) this.run();
    else this.schedule();
  }

  /** A tick as soon as none is out, then on as before; nothing while the poller is stopped. */
  runNow(): void {
    if (this.tick === null) return;
    this.clearTimer();
    this.run();
  }

  stop(): void {
    this.clearTimer();
    this.tick = null;
    this.runWhenDone = false;
  }

  get running(): boolean {
    return this.tick !== null;
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run();
    }, this.intervalMs);
  }

  private run(): void {
    const tick = this.tick;
    if (tick === null) return;
    // a tick of an earlier start may still be out: this one waits for it
    if (this.inFlight) {
      this.runWhenDone = true;
      return;
    }
    this.inFlight = true;
    let ticking: Promise<unknown>;
    try {
      ticking = tick();
    } catch {
      ticking = Promise.resolve();
    }
    void ticking
      .catch(() => undefined)
      .finally(() => {
        this.inFlight = false;
        if (this.tick === null) return;
        if (this.runWhenDone) {
          this.runWhenDone = false;
          this.run();
        } else if (this.timer === null) this.schedule();
      });
  }
}
