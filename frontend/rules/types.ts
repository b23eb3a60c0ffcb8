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

/** The dice still to play, in the order rolled; four equal values for a double. */
export type Dice = number[];

/** A uniform source of numbers in [0, 1). */
export type RandomSource = () => number;

/** What the click rules look at. */
export interface SelectionContext {
  pos: Position;
  turn: Side;
  dice: Dice;
  variant: Variant;
  winner: Side | null;
  /** A point, the side's bar index, or nothing. */
  selected: number | null;
  /** Checkers already taken from the head point this turn. */
  headsUsed: number;
}

export type SelectionAction =
  | { action: "none" }
  | { action: "select"; from: number; targets: number[] }
  | { action: "deselect" }
  | { action: "move"; move: Move }
  | { action: "no-moves" };
