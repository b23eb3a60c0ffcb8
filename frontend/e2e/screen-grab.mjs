// Grabs a rectangle of the X display the tests run on and writes it as PNG, and
// moves the display's pointer. The web view's own screenshot command never answers
// under Xvfb, so the picture comes straight from the X server: a minimal client that
// opens the display's socket, authenticates with the display's cookie and asks for
// the root window's pixels.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import zlib from "node:zlib";
import { repoRoot } from "./harness.mjs";

const artefacts = process.env.SELVARY_E2E_ARTEFACTS ?? path.join(repoRoot, "build/e2e-artefacts");

const Z_PIXMAP = 2;
const GET_IMAGE = 73;
const WARP_POINTER = 41;
const GET_INPUT_FOCUS = 43;

function displayNumber() {
  const match = /^:(\d+)/.exec(process.env.DISPLAY ?? "");
  if (!match) throw new Error(`no local X display in DISPLAY=${process.env.DISPLAY}`);
  return match[1];
}

// The MIT-MAGIC-COOKIE-1 entry of the X authority file for this display, if any.
function cookie(display) {
  const file = process.env.XAUTHORITY;
  if (!file) return null;
  const data = readFileSync(file);
  let at = 0;
  const field = () => {
    const length = data.readUInt16BE(at);
    const value = data.subarray(at + 2, at + 2 + length);
    at += 2 + length;
    return value;
  };
  while (at + 2 <= data.length) {
    at += 2; // family
    field(); // address
    const number = field().toString();
    const name = field().toString();
    const secret = field();
    if (name === "MIT-MAGIC-COOKIE-1" && (number === display || number === "")) return secret;
  }
  return null;
}

function padded(length) {
  return (length + 3) & ~3;
}

function setupRequest(secret) {
  const name = secret ? Buffer.from("MIT-MAGIC-COOKIE-1") : Buffer.alloc(0);
  const auth = secret ?? Buffer.alloc(0);
  const request = Buffer.alloc(12 + padded(name.length) + padded(auth.length));
  request.write("l", 0); // little-endian
  request.writeUInt16LE(11, 2);
  request.writeUInt16LE(0, 4);
  request.writeUInt16LE(name.length, 6);
  request.writeUInt16LE(auth.length, 8);
  name.copy(request, 12);
  auth.copy(request, 12 + padded(name.length));
  return request;
}

function getImageRequest(root, x, y, width, height) {
  const request = Buffer.alloc(20);
  request.writeUInt8(GET_IMAGE, 0);
  request.writeUInt8(Z_PIXMAP, 1);
  request.writeUInt16LE(5, 2);
  request.writeUInt32LE(root, 4);
  request.writeInt16LE(x, 8);
  request.writeInt16LE(y, 10);
  request.writeUInt16LE(width, 12);
  request.writeUInt16LE(height, 14);
  request.writeUInt32LE(0xffffffff, 16);
  return request;
}

// Without a window manager the keyboard focus follows the pointer: a window gets it while the pointer is over it.
function warpPointerRequest(root, x, y) {
  const request = Buffer.alloc(24);
  request.writeUInt8(WARP_POINTER, 0);
  request.writeUInt16LE(6, 2);
  request.writeUInt32LE(0, 4); // from anywhere
  request.writeUInt32LE(root, 8);
  request.writeInt16LE(x, 20);
  request.writeInt16LE(y, 22);
  return request;
}

// A request with a reply, sent after one without, to know that the server has done the first.
function getInputFocusRequest() {
  const request = Buffer.alloc(4);
  request.writeUInt8(GET_INPUT_FOCUS, 0);
  request.writeUInt16LE(1, 2);
  return request;
}

// Connects, then sends what `requestFor` makes for the root window; gives the data of the one reply.
function exchange(display, secret, requestFor) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(`/tmp/.X11-unix/X${display}`);
    let received = Buffer.alloc(0);
    let stage = "setup";
    let root = 0;
    socket.once("error", reject);
    socket.on("connect", () => socket.write(setupRequest(secret)));
    socket.on("data", (chunk) => {
      received = Buffer.concat([received, chunk]);
      if (stage === "setup") {
        if (received.length < 8) return;
        const total = 8 + received.readUInt16LE(6) * 4;
        if (received.length < total) return;
        if (received[0] !== 1) {
          socket.destroy();
          reject(new Error("the X server refused the connection"));
          return;
        }
        const vendorLength = received.readUInt16LE(24);
        const formats = received[29];
        const screenAt = 40 + padded(vendorLength) + formats * 8;
        root = received.readUInt32LE(screenAt);
        received = received.subarray(total);
        stage = "reply";
        socket.write(requestFor(root));
      }
      if (stage === "reply") {
        if (received.length < 32) return;
        if (received[0] !== 1) {
          socket.destroy();
          reject(new Error(`the X request failed with X error ${received[1]}`));
          return;
        }
        const total = 32 + received.readUInt32LE(4) * 4;
        if (received.length < total) return;
        socket.end();
        resolve(received.subarray(32, total));
      }
    });
  });
}

function chunk(type, data) {
  const header = Buffer.alloc(8);
  header.writeUInt32BE(data.length, 0);
  header.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([header.subarray(4), data])), 0);
  return Buffer.concat([header, data, crc]);
}

// 32 bits a pixel, blue green red and an unused byte, as a depth-24 Xvfb screen holds them.
function png(pixels, width, height) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const out = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const from = (y * width + x) * 4;
      rows[out + 1 + x * 3] = pixels[from + 2];
      rows[out + 2 + x * 3] = pixels[from + 1];
      rows[out + 3 + x * 3] = pixels[from];
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.writeUInt8(8, 8); // bits per channel
  header.writeUInt8(2, 9); // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** Writes the display's pixels inside `rect` ({x, y, width, height}) to `file` as PNG. */
export async function grabScreen(rect, file) {
  const display = displayNumber();
  const pixels = await exchange(display, cookie(display), (root) =>
    getImageRequest(root, rect.x, rect.y, rect.width, rect.height),
  );
  if (pixels.length < rect.width * rect.height * 4) throw new Error("the X server sent fewer pixels than asked for");
  writeFileSync(file, png(pixels, rect.width, rect.height));
}

/** Writes the program's window as it shows now to the e2e artefacts as `<name>.png`. */
export async function screenshot(driver, name) {
  await driver.sleep(400); // the grab reads the screen, so let the last change paint first
  mkdirSync(artefacts, { recursive: true });
  const { x, y, width, height } = await driver.manage().window().getRect();
  await grabScreen({ x, y, width, height }, path.join(artefacts, `${name}.png`));
}

/** Moves the display's pointer to (x, y) of the screen. */
export async function movePointer(x, y) {
  const display = displayNumber();
  await exchange(display, cookie(display), (root) => Buffer.concat([warpPointerRequest(root, x, y), getInputFocusRequest()]));
}
