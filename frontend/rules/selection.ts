import { engine } from "./engine";
import type { Move, SelectionAction, SelectionContext } from "./types";

export function legalTargetsFrom(context: SelectionContext, index: number): number[] {
  return engine.legalTargetsFrom(context, index);
}

export function isSelectable(context: SelectionContext, index: number): boolean {
  return engine.isSelectable(context, index);
}

export function findMove(context: SelectionContext, target: number): Move | null {
  return engine.findMove(context, target);
}

export function clickPoint(context: SelectionContext, point: number): SelectionAction {
  return engine.clickPoint(context, point);
}

export function clickBar(context: SelectionContext): SelectionAction {
  return engine.clickBar(context);
}

export function clickOff(context: SelectionContext): SelectionAction {
  return engine.clickOff(context);
}
