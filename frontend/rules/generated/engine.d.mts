// The bindings of the engine module that the build writes next to this file.
import type { Dice, Move, MoveSequence, Position, SelectionAction, SelectionContext, Variant } from "../types";

/** Turn lists as bytes: per turn its length, then from, to, die of each move. */
export type TurnBytes = Int8Array;

export interface EngineBindings {
  initialPosition(variant: Variant): Position;
  rollDice(random: () => number): Dice;
  clonePosition(position: Position): Position;
  sideSign(side: number): number;
  ownCount(position: Position, point: number, side: number): number;
  opponentCount(position: Position, point: number, side: number): number;
  headPoint(side: number, variant: Variant): number;
  barIndex(side: number): number;
  offIndex(side: number): number;
  targetPoint(side: number, point: number, die: number, variant: Variant): number;
  pipDistance(side: number, point: number, variant: Variant): number;
  isHomePoint(side: number, point: number, variant: Variant): boolean;
  allHome(position: Position, side: number, variant: Variant): boolean;
  hasBorneOffAll(position: Position, side: number): boolean;
  applyMove(position: Position, side: number, move: Move): Position;
  applyMoves(position: Position, side: number, moves: MoveSequence): Position;
  pipCount(position: Position, side: number, variant: Variant): number;
  positionKey(position: Position): string;
  sideName(side: number): string;

  shortMovesForDie(position: Position, side: number, die: number): Move[];
  longMovesForDie(position: Position, side: number, die: number, allowHead: boolean): Move[];
  isHeadMove(move: Move, side: number, variant: Variant): boolean;

  legalTurnBytes(position: Position, side: number, dice: Dice, variant: Variant, headsUsed: number): TurnBytes;
  distinctTurnBytes(position: Position, side: number, dice: Dice, variant: Variant, headsUsed: number): TurnBytes;

  legalTargetsFrom(context: SelectionContext, index: number): number[];
  isSelectable(context: SelectionContext, index: number): boolean;
  findMove(context: SelectionContext, target: number): Move | null;
  clickPoint(context: SelectionContext, point: number): SelectionAction;
  clickBar(context: SelectionContext): SelectionAction;
  clickOff(context: SelectionContext): SelectionAction;

  evaluatePosition(position: Position, side: number, variant: Variant): number;
  opponentOf(side: number): number;
  diceOutcomes(): { dice: Dice; prob: number }[];
  chooseTurnBytes(
    position: Position,
    side: number,
    dice: Dice,
    variant: Variant,
    difficulty: string,
    random: () => number,
  ): TurnBytes;
}

export default function createEngine(): Promise<EngineBindings>;
