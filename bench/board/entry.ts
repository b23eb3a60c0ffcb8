// The two ways of drawing the board, for the benchmark page.
export { drawBoard } from "../../frontend/board/draw";
export { BoardPainter } from "../../frontend/board/painter";
