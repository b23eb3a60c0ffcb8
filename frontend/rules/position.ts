import { engine } from "./engine";
import type { Dice, Move, MoveSequence, Position, RandomSource, Side, Variant } from "./types";

export function initialPosition(variant: Variant): Position {
  return engine.initialPosition(variant);
}

export function rollDice(random: RandomSource = Math.random): Dice {
  return engine.rollDice(random);
}

export function clonePosition(position: Position): Position {
  return engine.clonePosition(position);
}

export function sideSign(side: Side): 1 | -1 {
  return engine.sideSign(side) as 1 | -1;
}

export function ownCount(position: Position, point: number, side: Side): number {
  return engine.ownCount(position, point, side);
}

export function opponentCount(position: Position, point: number, side: Side): number {
  return engine.opponentCount(position, point, side);
}

export function headPoint(side: Side, variant: Variant): number {
  return engine.headPoint(side, variant);
}

export function barIndex(side: Side): number {
  return engine.barIndex(side);
}

export function offIndex(side: Side): number {
  return engine.offIndex(side);
}

/** Not brought into 0..23: past the end means bearing off. */
export function targetPoint(side: Side, point: number, die: number, variant: Variant): number {
  return engine.targetPoint(side, point, die, variant);
}

export function pipDistance(side: Side, point: number, variant: Variant): number {
  return engine.pipDistance(side, point, variant);
}

export function isHomePoint(side: Side, point: number, variant: Variant): boolean {
  return engine.isHomePoint(side, point, variant);
}

export function allHome(position: Position, side: Side, variant: Variant): boolean {
  return engine.allHome(position, side, variant);
}

export function hasBorneOffAll(position: Position, side: Side): boolean {
  return engine.hasBorneOffAll(position, side);
}

export function applyMove(position: Position, side: Side, move: Move): Position {
  return engine.applyMove(position, side, move);
}

export function applyMoves(position: Position, side: Side, moves: MoveSequence): Position {
  return engine.applyMoves(position, side, moves);
}

export function pipCount(position: Position, side: Side, variant: Variant): number {
  return engine.pipCount(position, side, variant);
}

export function positionKey(position: Position): string {
  return engine.positionKey(position);
}

export function sideName(side: Side): string {
  return engine.sideName(side);
}
