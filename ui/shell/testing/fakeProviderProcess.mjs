// Starts the loopback fake provider (tests/fake-provider) for interface tests
// that run in Node, and reads local files for the fake host's path uploads.
// Plain JavaScript: the interface's type set has no Node typings.
import { spawn } from "node:child_process";
import { readFile, stat } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// Built from the path, not with URL: under jsdom the global URL is the page's.
const script = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fake-provider/fake-provider.mjs");

export async function startFakeProvider(options = {}) {
  const args = [script, "--max-seconds", String(options.maxSeconds ?? 300)];
  if (options.key !== undefined) args.push("--key", options.key);
  if (options.models !== undefined) args.push("--models", options.models.join(","));
  if (options.taskPolls !== undefined) args.push("--task-polls", String(options.taskPolls));
  // A piped stdin: the fake ends with this process even when stop() is never called.
  const child = spawn(process.execPath, args, { stdio: ["pipe", "pipe", "inherit"] });
  const ports = await new Promise((resolve, reject) => {
    let text = "";
    const fail = (why) => reject(new Error(`fake provider did not start: ${why}`));
    child.once("error", (e) => fail(e.message));
    child.once("exit", (code) => fail(`exit ${code}`));
    child.stdout.on("data", (chunk) => {
      text += chunk.toString("utf8");
      const line = text.indexOf("\n");
      if (line < 0) return;
      try {
        resolve(JSON.parse(text.slice(0, line)));
      } catch (e) {
        fail(String(e));
      }
    });
  });
  child.removeAllListeners("exit");
  const origin = `http://127.0.0.1:${ports.port}`;
  const send = (path, body) =>
    fetch(`${origin}/__control/${path}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  const control = async (path, body) => {
    let response;
    try {
      response = await send(path, body);
    } catch (error) {
      // A pooled connection the fake closed while idle (a slow machine lets it
      // time out): the request never reached the fake, so it is sent again once.
      if (error?.cause?.code !== "UND_ERR_SOCKET") throw error;
      response = await send(path, body);
    }
    if (!response.ok) throw new Error(`fake provider control ${path}: HTTP ${response.status}`);
    return response.json();
  };
  let stopped = false;
  return {
    ...ports,
    key: options.key ?? "sk-test-key",
    origin,
    baseUrl: `${origin}/v1`,
    uploadOrigin: `http://127.0.0.1:${ports.uploadPort}`,
    script: (rules, models) => control("script", models === undefined ? { rules } : { rules, models }),
    requests: () => control("requests"),
    reset: () => control("reset", {}),
    stop: () =>
      new Promise((resolve) => {
        if (stopped || child.exitCode !== null) return resolve();
        stopped = true;
        child.once("exit", () => resolve());
        child.kill("SIGTERM");
      }),
  };
}

/** A port that was free a moment ago and has nobody listening on it now. */
export async function closedLoopbackPort() {
  const net = await import("node:net");
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function localFileSize(path) {
  return (await stat(path)).size;
}

export async function readLocalFileBytes(path) {
  return new Uint8Array(await readFile(path));
}
