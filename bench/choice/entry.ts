export { chooseTurn } from "../../frontend/ai";
export { initialPosition } from "../../frontend/rules";
