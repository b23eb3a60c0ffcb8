/** 0 = white, 1 = black. */
export type Side = 0 | 1;
export type Variant = "short" | "long";

export interface Position {
  /** 24 signed counts: positive = white checkers, negative = black. */
  points: number[];
  /** Checkers waiting to re-enter: [white, black]. */
  bar: [number, number];
  /** Borne-off checkers: [white, black]. */
  off: [number, number];
}

/** `from`/`to` of -1 (white) or 24 (black) mean the bar or the tray. */
export interface Move {
  from: number;
  to: number;
  die: number;
}

export type MoveSequence = Move[];
