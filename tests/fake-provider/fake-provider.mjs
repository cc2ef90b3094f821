#!/usr/bin/env node
// Loopback fake of an OpenAI-compatible provider, for host, interface and
// end-to-end tests. No npm dependencies.
//
// Start:  node fake-provider.mjs [--key KEY] [--models a,b] [--task-polls N]
//                                [--tls-cert FILE --tls-key FILE] [--max-seconds S]
// It listens on 127.0.0.1 with free ports and prints one JSON line:
//   {"port":P,"uploadPort":U,"proxyPort":X,"tlsPort":T|null}
// port: the provider (all routes). uploadPort: a second host serving the same
// routes (for a separate upload base address). proxyPort: a recording forward
// proxy (absolute-form requests and CONNECT). tlsPort: the same routes over
// TLS with the given certificate. It exits when a piped stdin closes, on SIGTERM, or
// after --max-seconds (default 900).
//
// Routes (under "/v1" or without it):
//   GET  /models                      model list
//   POST /chat/completions            JSON answer, or "data:" lines when "stream" is true
//   POST /images/generations          {"data":[{"task_id":...}]}
//   GET  /tasks/{id}                  "processing" for --task-polls answers, then completed
//   POST /uploads/images, POST /api/v1/files/upload/stream   multipart, one part "file"
//   GET  /files/{name}.png            a small real PNG (no key needed)
//   GET  /echo                        the request as JSON
// Any route takes "?delay=MS" (at most 10000): the answer waits that long.
// Every route but /files and /__control checks "Authorization: Bearer KEY".
//
// Control (no key): POST /__control/script {"rules":[Rule...]} appends rules;
//   GET /__control/requests lists recorded requests; POST /__control/reset.
// Rule: {method?, path (exact, or prefix ending in "*"), times? (default 1),
//        status?, headers? ([[name,value]...] or object), body? (text),
//        json? (value), bodyBase64?, delayMs?, contentType?,
//        action?: "stall" | "stall-body" | "cut" | "malformed" | "raw" | "raw-open" | "redirect" | "model_not_found",
//        raw? (base64 bytes written to the socket as the whole response; "raw-open" keeps it open),
//        location? (for "redirect", with status 302 by default)}
// A recorded request: {id, via ("direct"|"proxy"|"tls"|"upload"), method, url,
//   path, headers ([[name,value]...] as received), bodyBase64,
//   multipart? {boundary, parts:[{headersRaw, name, filename, contentType, contentBase64}]}}

import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import fs from 'node:fs';
import zlib from 'node:zlib';
import { URL } from 'node:url';

const args = process.argv.slice(2);
function option(name, fallback) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

const apiKey = option('--key', 'sk-test-key');
let models = option('--models', 'gpt-4o-mini,deepseek-chat,gpt-image-2').split(',').filter(Boolean);
const taskPolls = Number(option('--task-polls', '2'));
const maxSeconds = Number(option('--max-seconds', '900'));
const tlsCert = option('--tls-cert', null);
const tlsKey = option('--tls-key', null);

let rules = [];
let requests = [];
let nextId = 1;
const tasks = new Map();
let ports = { port: 0, uploadPort: 0, proxyPort: 0, tlsPort: null };

// ---- PNG -----------------------------------------------------------------
const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
// A 4x4 RGB picture whose colour depends on the name.
function pngFor(name) {
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  const rgb = [h & 0xff, (h >> 8) & 0xff, (h >> 16) & 0xff];
  const w = 4, hgt = 4;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(hgt, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const rows = [];
  for (let y = 0; y < hgt; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push(...rgb);
  }
  const idat = zlib.deflateSync(Buffer.from(rows));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- helpers ---------------------------------------------------------------
function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}
function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', () => resolve(Buffer.concat(parts)));
  });
}
function parseMultipart(contentType, body) {
  const m = /boundary=("?)([^";]+)\1/i.exec(contentType || '');
  if (!m) return null;
  const boundary = m[2];
  const delim = Buffer.from('--' + boundary);
  const parts = [];
  let pos = body.indexOf(delim);
  while (pos >= 0) {
    let start = pos + delim.length;
    if (body.slice(start, start + 2).toString() === '--') break;
    start += 2; // CRLF
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delim]), start);
    if (next < 0) break;
    const part = body.slice(start, next);
    const sep = part.indexOf('\r\n\r\n');
    const headersRaw = sep >= 0 ? part.slice(0, sep).toString('utf8') : part.toString('utf8');
    const content = sep >= 0 ? part.slice(sep + 4) : Buffer.alloc(0);
    const disp = /name="((?:[^"\\]|\\.)*)"/.exec(headersRaw);
    const fn = /filename="((?:[^"\\]|\\.)*)"/.exec(headersRaw);
    const ct = /\r?\n?Content-Type: ([^\r\n]*)/i.exec(headersRaw);
    parts.push({
      headersRaw,
      name: disp ? disp[1] : null,
      filename: fn ? fn[1].replace(/\\(.)/g, '$1') : null,
      contentType: ct ? ct[1] : null,
      contentBase64: content.toString('base64'),
    });
    pos = next + 2;
  }
  return { boundary, parts };
}
function sendJson(res, status, value, headers = {}) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'x-request-id': 'req_fake_' + nextId, ...headers });
  res.end(text);
}
function matchRule(method, path) {
  for (const rule of rules) {
    if ((rule.times ?? 1) <= 0) continue;
    if (rule.method && rule.method.toUpperCase() !== method.toUpperCase()) continue;
    const p = rule.path || '*';
    const ok = p.endsWith('*') ? path.startsWith(p.slice(0, -1)) : path === p;
    if (!ok) continue;
    rule.times = (rule.times ?? 1) - 1;
    return rule;
  }
  return null;
}
function baseUrl(req, via) {
  const port = via === 'tls' ? ports.tlsPort : via === 'upload' ? ports.uploadPort : ports.port;
  return `${via === 'tls' ? 'https' : 'http'}://127.0.0.1:${port}`;
}

async function applyRule(rule, req, res) {
  if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
  const sock = req.socket;
  switch (rule.action) {
    case 'stall':
      // Never answers; the client's time limit ends it.
      setTimeout(() => sock.destroy(), 60000).unref();
      return;
    case 'stall-body':
      // Headers and a part of the body, then nothing more.
      sock.write(`HTTP/1.1 ${rule.status || 200} ${rule.status ? 'Status' : 'OK'}\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"partial":`);
      setTimeout(() => sock.destroy(), 60000).unref();
      return;
    case 'cut':
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"partial":');
      setTimeout(() => sock.destroy(), 50);
      return;
    case 'raw':
      sock.end(Buffer.from(rule.raw || '', 'base64'));
      return;
    case 'raw-open':
      // The same bytes, then the connection stays open (a body that never ends).
      sock.write(Buffer.from(rule.raw || '', 'base64'));
      setTimeout(() => sock.destroy(), 60000).unref();
      return;
    case 'malformed':
      res.writeHead(rule.status || 200, { 'Content-Type': 'application/json' });
      res.end('{"choices": [ this is not json');
      return;
    case 'redirect':
      res.writeHead(rule.status || 302, { Location: rule.location });
      res.end();
      return;
    case 'model_not_found':
      sendJson(res, 404, { error: { message: 'The model does not exist', type: 'invalid_request_error', code: 'model_not_found' } });
      return;
    default:
      break;
  }
  const headers = Array.isArray(rule.headers) ? rule.headers : Object.entries(rule.headers || {});
  let body = Buffer.alloc(0);
  let contentType = rule.contentType;
  if (rule.json !== undefined) {
    body = Buffer.from(JSON.stringify(rule.json));
    contentType = contentType ?? 'application/json';
  } else if (rule.bodyBase64 !== undefined) {
    body = Buffer.from(rule.bodyBase64, 'base64');
  } else if (rule.body !== undefined) {
    body = Buffer.from(rule.body, 'utf8');
  }
  const flat = [];
  if (contentType !== undefined && contentType !== null) flat.push('Content-Type', contentType);
  for (const [k, v] of headers) flat.push(k, v);
  flat.push('Content-Length', String(body.length));
  res.writeHead(rule.status || 200, flat);
  res.end(body);
}

// ---- provider routes ---------------------------------------------------------
async function handle(req, res, via) {
  const body = await readBody(req);
  const url = new URL(req.url, 'http://placeholder');
  const path = url.pathname;
  if (path.startsWith('/__control/')) return control(req, res, path, body);

  const record = {
    id: nextId++, via, method: req.method, url: req.url, path,
    headers: pairs(req.rawHeaders), bodyBase64: body.toString('base64'),
  };
  const ct = req.headers['content-type'];
  if (ct && /^multipart\/form-data/i.test(ct)) record.multipart = parseMultipart(ct, body);
  requests.push(record);

  // "?delay=MS" on any route: answer after that many milliseconds (load tests).
  const delay = Number(url.searchParams.get('delay') || 0);
  if (delay > 0) await new Promise((r) => setTimeout(r, Math.min(delay, 10000)));

  const rule = matchRule(req.method, path);
  if (rule) return applyRule(rule, req, res);

  if (req.method === 'GET' && path.startsWith('/files/')) {
    const png = pngFor(decodeURIComponent(path.slice('/files/'.length)));
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length });
    return res.end(png);
  }
  if (path === '/echo') {
    return sendJson(res, 200, { method: req.method, path, headers: pairs(req.rawHeaders), body: body.toString('utf8') });
  }

  if (req.headers.authorization !== `Bearer ${apiKey}`) {
    return sendJson(res, 401, { error: { message: 'Incorrect API key provided', type: 'invalid_request_error', code: 'invalid_api_key' } });
  }
  const route = path.startsWith('/v1/') ? path.slice(3) : path;

  if (req.method === 'GET' && route === '/models') {
    return sendJson(res, 200, { object: 'list', data: models.map((id) => ({ id, object: 'model', owned_by: 'fake' })) });
  }
  if (req.method === 'POST' && route === '/chat/completions') {
    let payload;
    try { payload = JSON.parse(body.toString('utf8')); } catch {
      return sendJson(res, 400, { error: { message: 'invalid JSON body', type: 'invalid_request_error' } });
    }
    if (!models.includes(payload.model)) {
      return sendJson(res, 404, { error: { message: `The model \`${payload.model}\` does not exist`, type: 'invalid_request_error', code: 'model_not_found' } });
    }
    const content = 'OK';
    if (payload.stream) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: 'O' } }] })}\n\n`);
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: 'K' } }] })}\n\n`);
      return res.end('data: [DONE]\n\n');
    }
    return sendJson(res, 200, {
      id: 'chatcmpl-fake', object: 'chat.completion', model: payload.model,
      choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
    });
  }
  if (req.method === 'POST' && route === '/images/generations') {
    let payload = {};
    try { payload = JSON.parse(body.toString('utf8')); } catch { /* counted as empty */ }
    const id = `task_${nextId}`;
    const n = Math.max(1, Math.min(Number(payload.n) || 1, 10));
    tasks.set(id, { polls: 0, n, base: baseUrl(req, via) });
    return sendJson(res, 200, { code: 200, data: [{ status: 'submitted', task_id: id }] });
  }
  if (req.method === 'GET' && route.startsWith('/tasks/')) {
    const id = decodeURIComponent(route.slice('/tasks/'.length));
    const task = tasks.get(id);
    if (!task) return sendJson(res, 404, { error: { message: 'task not found', code: 'task_not_found' } });
    task.polls += 1;
    if (task.polls <= taskPolls) {
      return sendJson(res, 200, { code: 200, data: { id, status: 'processing', progress: Math.min(90, task.polls * 30) } });
    }
    const images = [];
    for (let i = 0; i < task.n; i++) images.push({ url: [`${task.base}/files/${id}-${i + 1}.png`] });
    return sendJson(res, 200, {
      code: 200,
      data: { id, status: 'completed', progress: 100, actual_time: 3, result: { images } },
    });
  }
  if (req.method === 'POST' && (route === '/uploads/images' || path === '/api/v1/files/upload/stream')) {
    const form = record.multipart;
    const file = form && form.parts.find((p) => p.name === 'file');
    if (!file) return sendJson(res, 400, { error: { message: 'missing file part', type: 'invalid_request_error' } });
    const name = `upload-${record.id}.png`;
    return sendJson(res, 200, {
      code: 200,
      data: { url: `${baseUrl(req, via)}/files/${name}`, expires_at: Math.floor(Date.now() / 1000) + 72 * 3600 },
    });
  }
  return sendJson(res, 404, { error: { message: `no route for ${req.method} ${path}`, type: 'invalid_request_error' } });
}

function control(req, res, path, body) {
  if (path === '/__control/requests') return sendJson(res, 200, requests);
  if (path === '/__control/reset') {
    rules = []; requests = []; tasks.clear();
    return sendJson(res, 200, { ok: true });
  }
  if (path === '/__control/script') {
    try {
      const payload = JSON.parse(body.toString('utf8'));
      if (Array.isArray(payload.rules)) rules.push(...payload.rules);
      if (Array.isArray(payload.models)) models = payload.models;
      return sendJson(res, 200, { ok: true, rules: rules.length });
    } catch (e) {
      return sendJson(res, 400, { error: String(e) });
    }
  }
  return sendJson(res, 404, { error: 'unknown control path' });
}

// ---- recording forward proxy --------------------------------------------------
function proxyRequest(req, res) {
  const chunks = [];
  req.on('data', (d) => chunks.push(d));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    let target;
    try { target = new URL(req.url); } catch {
      res.writeHead(400); return res.end('absolute-form request expected');
    }
    requests.push({
      id: nextId++, via: 'proxy', method: req.method, url: req.url, path: target.pathname,
      headers: pairs(req.rawHeaders), bodyBase64: body.toString('base64'),
    });
    const headers = { ...req.headers };
    delete headers['proxy-connection'];
    const up = http.request({
      host: target.hostname, port: target.port || 80, method: req.method,
      path: target.pathname + target.search, headers,
    }, (upRes) => {
      res.writeHead(upRes.statusCode, upRes.rawHeaders);
      upRes.pipe(res);
    });
    up.on('error', () => { res.writeHead(502); res.end('upstream failed'); });
    up.end(body);
  });
}
function proxyConnect(req, clientSocket, head) {
  const [host, port] = req.url.split(':');
  requests.push({ id: nextId++, via: 'proxy', method: 'CONNECT', url: req.url, path: req.url, headers: pairs(req.rawHeaders), bodyBase64: '' });
  const upstream = net.connect(Number(port), host, () => {
    clientSocket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head && head.length) upstream.write(head);
    upstream.pipe(clientSocket);
    clientSocket.pipe(upstream);
  });
  upstream.on('error', () => clientSocket.destroy());
  clientSocket.on('error', () => upstream.destroy());
}

// ---- start ------------------------------------------------------------------------
function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

const main = http.createServer((req, res) => { handle(req, res, 'direct'); });
const upload = http.createServer((req, res) => { handle(req, res, 'upload'); });
const proxy = http.createServer(proxyRequest);
proxy.on('connect', proxyConnect);
const servers = [main, upload, proxy];

ports.port = await listen(main);
ports.uploadPort = await listen(upload);
ports.proxyPort = await listen(proxy);
if (tlsCert && tlsKey) {
  const tls = https.createServer({ cert: fs.readFileSync(tlsCert), key: fs.readFileSync(tlsKey) }, (req, res) => { handle(req, res, 'tls'); });
  servers.push(tls);
  ports.tlsPort = await listen(tls);
}
process.stdout.write(JSON.stringify(ports) + '\n');

function stop() {
  for (const s of servers) { s.closeAllConnections?.(); s.close(); }
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A parent holding our stdin pipe: its end (the parent gone) stops us too.
let stdinIsPipe = false;
try { stdinIsPipe = fs.fstatSync(0).isFIFO(); } catch { /* no stdin */ }
if (stdinIsPipe) {
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
}
setTimeout(stop, maxSeconds * 1000).unref();
