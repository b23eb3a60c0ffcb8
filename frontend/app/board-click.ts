import { hitTest } from "../board/geometry";
import { clickBar, clickOff, clickPoint } from "../rules/selection";
import type { SelectionAction, SelectionContext, Side } from "../rules/types";
import { page } from "./page";

/**
 * What a click on the board means to the click rules for the moving side; null where
 * it means nothing: beside the points, or on the other side's half of the bar or tray.
 */
export function selectionAt(
  click: Pick<MouseEvent, "clientX" | "clientY">,
  context: SelectionContext,
  side: Side,
): SelectionAction | null {
  const { boardCanvas } = page;
  const box = boardCanvas.getBoundingClientRect();
  const target = hitTest(boardCanvas, click.clientX - box.left, click.clientY - box.top);
  switch (target.kind) {
    case "point":
      return clickPoint(context, target.index);
    case "bar":
      return target.player === side ? clickBar(context) : null;
    case "off":
      return target.player === side ? clickOff(context) : null;
    case "none":
      return null;
  }
}
