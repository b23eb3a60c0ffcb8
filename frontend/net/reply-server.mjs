// Test support: a loopback HTTP server that gives each request the reply a test
// names and records what came in. Only for replies the real game server never
// gives (a bare 503, a body that is not JSON, a connection broken off) and for the
// headers as they arrive.
import http from "node:http";

/**
 * A reply with `cut` "before" breaks the connection off without a reply; with "body",
 * after the headers and part of the body.
 * @param {(request: { method: string, url: string }) => { status: number, body?: string, cut?: "before" | "body" }
 *   | Promise<{ status: number, body?: string, cut?: "before" | "body" }>} answer
 * @returns {Promise<{ baseUrl: string, requests: { method: string, url: string,
 *   headers: Record<string, string | string[] | undefined>, body: string }[], close(): Promise<void> }>}
 */
export async function startReplyServer(answer) {
  const requests = [];
  const server = http.createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      requests.push({ method: request.method, url: request.url, headers: request.headers, body });
      // an answer may come later, to let a test choose the order in which replies arrive
      Promise.resolve(answer({ method: request.method, url: request.url })).then((reply) => {
        const body = reply.body ?? "";
        if (reply.cut === "before") return request.socket.destroy();
        response.writeHead(reply.status, {
          "Content-Type": "text/plain",
          Connection: "close",
          "Content-Length": Buffer.byteLength(body) + (reply.cut === "body" ? 10 : 0),
        });
        if (reply.cut === "body") response.write(body, () => request.socket.destroy());
        else response.end(body);
      });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/api/`,
    requests,
    // a request a test left unanswered must not hold the close
    close: () => new Promise((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    }),
  };
}
