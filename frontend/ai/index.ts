export * from "./evaluation";
export * from "./choice";
