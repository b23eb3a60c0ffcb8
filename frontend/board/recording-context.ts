// A stand-in for the 2-D context that records every paint call with the style,
// line width, shadow and path in force at that moment, for tests
// under jsdom, which has no canvas. Coordinates are recorded as given; the
// transform is only kept for getTransform. It throws where a real context throws on
// bad geometry (negative radii, non-finite gradient coordinates).

export type PathStep =
  | { op: "moveTo" | "lineTo"; x: number; y: number }
  | { op: "arc"; x: number; y: number; r: number }
  | { op: "roundRect"; x: number; y: number; w: number; h: number; radius: number }
  | { op: "rect"; x: number; y: number; w: number; h: number }
  | { op: "closePath" };

export class RecordedGradient {
  readonly stops: [number, string][] = [];
  constructor(
    readonly kind: "linear" | "radial",
    readonly coords: number[],
  ) {}
  addColorStop(offset: number, color: string): void {
    if (!(offset >= 0 && offset <= 1)) throw new RangeError(`stop offset ${offset}`);
    this.stops.push([offset, color]);
  }
  get colors(): string[] {
    return this.stops.map(([, c]) => c);
  }
}

export type Style = string | RecordedGradient;

export interface Shadow {
  color: string;
  blur: number;
  offsetX: number;
  offsetY: number;
}

export interface DrawCall {
  op: "clearRect" | "fillRect" | "strokeRect" | "fill" | "stroke" | "fillText" | "drawImage" | "clip";
  /** Rectangle or text arguments of the call itself; for an image its place and the composite operation. */
  args: (number | string)[];
  /** The image drawn, for drawImage. */
  image?: unknown;
  /** The current path for fill, stroke and clip. */
  path: PathStep[];
  /** fillStyle for fills and text, strokeStyle for strokes. */
  style: Style;
  lineWidth: number;
  /** The shadow in force, or null when none would be painted. */
  shadow: Shadow | null;
  font: string;
  textAlign: string;
  textBaseline: string;
}

const TRANSPARENT = new Set(["transparent", "rgba(0,0,0,0)", "rgba(0, 0, 0, 0)", "#0000", "#00000000"]);

function finite(method: string, values: number[]): void {
  if (!values.every(Number.isFinite)) throw new TypeError(`${method}: non-finite argument`);
}

export interface Transform {
  a: number;
  b: number;
  c: number;
  d: number;
  e: number;
  f: number;
}

export class RecordingContext {
  readonly draws: DrawCall[] = [];
  private path: PathStep[] = [];
  private transform: Transform = { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
  private saved: { state: RecordingContext["state"]; transform: Transform }[] = [];
  private state = {
    fillStyle: "#000000" as Style,
    strokeStyle: "#000000" as Style,
    lineWidth: 1,
    shadowColor: "rgba(0, 0, 0, 0)",
    shadowBlur: 0,
    shadowOffsetX: 0,
    shadowOffsetY: 0,
    font: "10px sans-serif",
    textAlign: "start",
    textBaseline: "alphabetic",
    globalCompositeOperation: "source-over",
    lineDashOffset: 0,
  };

  private setProp<K extends keyof RecordingContext["state"]>(key: K, value: RecordingContext["state"][K]): void {
    this.state[key] = value;
  }

  get fillStyle(): Style {
    return this.state.fillStyle;
  }
  set fillStyle(v: Style) {
    this.setProp("fillStyle", v);
  }
  get strokeStyle(): Style {
    return this.state.strokeStyle;
  }
  set strokeStyle(v: Style) {
    this.setProp("strokeStyle", v);
  }
  get lineWidth(): number {
    return this.state.lineWidth;
  }
  set lineWidth(v: number) {
    this.setProp("lineWidth", v);
  }
  get shadowColor(): string {
    return this.state.shadowColor;
  }
  set shadowColor(v: string) {
    this.setProp("shadowColor", v);
  }
  get shadowBlur(): number {
    return this.state.shadowBlur;
  }
  set shadowBlur(v: number) {
    this.setProp("shadowBlur", v);
  }
  get shadowOffsetX(): number {
    return this.state.shadowOffsetX;
  }
  set shadowOffsetX(v: number) {
    this.setProp("shadowOffsetX", v);
  }
  get shadowOffsetY(): number {
    return this.state.shadowOffsetY;
  }
  set shadowOffsetY(v: number) {
    this.setProp("shadowOffsetY", v);
  }
  get font(): string {
    return this.state.font;
  }
  set font(v: string) {
    this.setProp("font", v);
  }
  get textAlign(): string {
    return this.state.textAlign;
  }
  set textAlign(v: string) {
    this.setProp("textAlign", v);
  }
  get textBaseline(): string {
    return this.state.textBaseline;
  }
  set textBaseline(v: string) {
    this.setProp("textBaseline", v);
  }

  get globalCompositeOperation(): string {
    return this.state.globalCompositeOperation;
  }
  set globalCompositeOperation(v: string) {
    this.setProp("globalCompositeOperation", v);
  }

  get lineDashOffset(): number {
    return this.state.lineDashOffset;
  }
  set lineDashOffset(v: number) {
    this.setProp("lineDashOffset", v);
  }

  save(): void {
    this.saved.push({ state: { ...this.state }, transform: { ...this.transform } });
  }
  restore(): void {
    const top = this.saved.pop();
    if (!top) return;
    this.state = top.state;
    this.transform = top.transform;
  }
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    finite("setTransform", [a, b, c, d, e, f]);
    this.transform = { a, b, c, d, e, f };
  }
  getTransform(): Transform {
    return { ...this.transform };
  }

  /** The shadow a real context would paint now, or null. */
  get activeShadow(): Shadow | null {
    const s = this.state;
    const visible = !TRANSPARENT.has(s.shadowColor.replace(/\s/g, ""));
    if (!visible || (s.shadowBlur === 0 && s.shadowOffsetX === 0 && s.shadowOffsetY === 0)) return null;
    return { color: s.shadowColor, blur: s.shadowBlur, offsetX: s.shadowOffsetX, offsetY: s.shadowOffsetY };
  }

  private record(op: DrawCall["op"], args: (number | string)[], style: Style): void {
    this.draws.push({
      op,
      args,
      path: op === "fill" || op === "stroke" || op === "clip" ? [...this.path] : [],
      style,
      lineWidth: this.state.lineWidth,
      shadow: op === "clearRect" ? null : this.activeShadow,
      font: this.state.font,
      textAlign: this.state.textAlign,
      textBaseline: this.state.textBaseline,
    });
  }

  private step(s: PathStep): void {
    this.path.push(s);
  }

  beginPath(): void {
    this.path = [];
  }
  closePath(): void {
    this.step({ op: "closePath" });
  }
  moveTo(x: number, y: number): void {
    this.step({ op: "moveTo", x, y });
  }
  lineTo(x: number, y: number): void {
    this.step({ op: "lineTo", x, y });
  }
  arc(x: number, y: number, r: number): void {
    if (r < 0) throw new RangeError(`arc radius ${r}`);
    this.step({ op: "arc", x, y, r });
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.step({ op: "rect", x, y, w, h });
  }
  clip(): void {
    this.record("clip", [], "");
  }
  roundRect(x: number, y: number, w: number, h: number, radius: number): void {
    if (radius < 0) throw new RangeError(`roundRect radius ${radius}`);
    this.step({ op: "roundRect", x, y, w, h, radius });
  }

  fill(): void {
    this.record("fill", [], this.state.fillStyle);
  }
  stroke(): void {
    this.record("stroke", [], this.state.strokeStyle);
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.record("fillRect", [x, y, w, h], this.state.fillStyle);
  }
  strokeRect(x: number, y: number, w: number, h: number): void {
    this.record("strokeRect", [x, y, w, h], this.state.strokeStyle);
  }
  clearRect(x: number, y: number, w: number, h: number): void {
    this.record("clearRect", [x, y, w, h], "");
  }
  fillText(text: string, x: number, y: number): void {
    this.record("fillText", [text, x, y], this.state.fillStyle);
  }
  /** Records the place (and with eight numbers the source rectangle) and the composite operation. */
  drawImage(image: unknown, ...place: number[]): void {
    finite("drawImage", place);
    this.record("drawImage", [...place, this.state.globalCompositeOperation], "");
    this.draws[this.draws.length - 1].image = image;
  }

  createLinearGradient(x0: number, y0: number, x1: number, y1: number): RecordedGradient {
    finite("createLinearGradient", [x0, y0, x1, y1]);
    return new RecordedGradient("linear", [x0, y0, x1, y1]);
  }
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): RecordedGradient {
    finite("createRadialGradient", [x0, y0, r0, x1, y1, r1]);
    if (r0 < 0 || r1 < 0) throw new RangeError("negative gradient radius");
    return new RecordedGradient("radial", [x0, y0, r0, x1, y1, r1]);
  }

  /** This recorder typed as the context the drawing functions take. */
  asContext(): CanvasRenderingContext2D {
    return this as unknown as CanvasRenderingContext2D;
  }
}
