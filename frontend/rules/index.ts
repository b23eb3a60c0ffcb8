export * from "./types";
export * from "./position";
export * from "./moves";
export * from "./turns";
export * from "./selection";
