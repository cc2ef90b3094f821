// Shared end-to-end harness: one WebKitWebDriver per test file, one
// application process per session, each with a temporary home folder.
//
//   const app = await launchApp();          // or launchApp({ home }) to reuse a home
//   await app.invoke('list_open_tool_windows');
//   await app.quit();                        // closes "main"; resolves to the exit status
//
// Widgets are driven as a user would: app.click(selector),
// app.clickText(selector, text), app.type(selector, text),
// app.choose(selector, label), app.answerConfirm(true). startFakeProvider()
// runs the loopback fake provider (tests/fake-provider).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, existsSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifactsDir = process.env.QAVO_E2E_ARTIFACTS || path.join(os.tmpdir(), 'qavo-e2e-artifacts');
mkdirSync(artifactsDir, { recursive: true });

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(check, { timeout = 15000, interval = 100, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${message}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

let driver = null;

// The homes of the applications this process launched. An application that a
// failed test left running (its driver gone) shares the test runner's output
// and would keep the runner waiting for ever: it is ended with the driver.
const launchedHomes = new Set();

// The process ids pgrep finds for `args`, none when nothing matches.
function pgrep(args) {
  try {
    return execFileSync('pgrep', args, { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];  // pgrep exits 1 when nothing matches
  }
}

// The launcher of the application started for `home`.
const launchers = (home) => pgrep(['-f', '--', `--qavo-home ${home} `]);

// The application started for `home`: its launcher and every descendant.
function appProcessTree(home) {
  const found = [];
  const walk = (pid) => {
    found.push(Number(pid));
    pgrep(['-P', pid]).forEach(walk);
  };
  launchers(home).forEach(walk);
  return found;
}

function endLeftoverApps() {
  for (const home of launchedHomes) {
    for (const pid of appProcessTree(home)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
    }
  }
  launchedHomes.clear();
}

async function ensureDriver() {
  if (driver) return driver;
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], { stdio: ['ignore', 'ignore', 'inherit'] });
  // A spec file whose teardown never ran still ends: the driver does not keep
  // it alive, and it goes with the process.
  proc.unref();
  driver = { port, proc };
  await waitFor(() => portOpen(port), { message: 'WebKitWebDriver' });
  return driver;
}

export function stopDriver() {
  endLeftoverApps();
  if (driver) {
    driver.proc.kill('SIGTERM');
    driver = null;
  }
}

process.on('exit', () => stopDriver());

// Every visible native window (X window ids).
export function visibleWindows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', ''], { encoding: 'utf8' })
      .trim().split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// The host's page dialogs (alert, confirm): visible dialog-type windows titled
// with the product's name, as opposed to the main window of the same title.
export function pageDialogWindows() {
  return nativeWindowsTitled('QAVO verar').filter((id) => {
    try {
      return execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }).includes('_NET_WM_WINDOW_TYPE_DIALOG');
    } catch {
      return false;  // gone meanwhile
    }
  });
}

// Visible native windows whose title is exactly `title` (X window ids).
export function nativeWindowsTitled(title) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8' })
      .trim().split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

const fakeScript = path.join(here, '..', '..', 'fake-provider', 'fake-provider.mjs');

// Starts the loopback fake provider (tests/fake-provider) accepting `key`.
// `models` is its model list: give it the ids the preset under test expects
// (e.g. ['gpt-5.4-mini', 'gpt-image-2']) and point the provider's Base URL at
// `base`. Resolves to { proc, ports, key, origin, base, script(rules, models),
// requests(), reset(), stop() }; the fake also ends with this process.
export function startFakeProvider({ key = 'sk-e2e-key', maxSeconds = 600, models, taskPolls, args: extra = [] } = {}) {
  const args = [fakeScript, '--key', key, '--max-seconds', String(maxSeconds), ...extra];
  if (models) args.push('--models', models.join(','));
  if (taskPolls !== undefined) args.push('--task-polls', String(taskPolls));
  return new Promise((resolve, reject) => {
    const proc = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const onExit = (code) => reject(new Error(`fake provider exited with ${code}`));
    proc.once('error', reject);
    proc.once('exit', onExit);
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      proc.off('exit', onExit);
      const ports = JSON.parse(out.slice(0, nl));
      const origin = `http://127.0.0.1:${ports.port}`;
      const control = async (name, body) => {
        const response = await fetch(`${origin}/__control/${name}`, {
          method: body === undefined ? 'GET' : 'POST',
          body: body === undefined ? undefined : JSON.stringify(body),
        });
        if (!response.ok) throw new Error(`fake provider control ${name}: HTTP ${response.status}`);
        return response.json();
      };
      resolve({
        proc,
        ports,
        key,
        origin,
        base: `${origin}/v1`,
        baseUrl: `${origin}/v1`,
        // Appends answer rules (see fake-provider.mjs); `list` replaces the model list.
        script: (rules, list) => control('script', list ? { rules, models: list } : { rules }),
        requests: () => control('requests'),
        // Lets the answers of rules with `hold: name` go.
        release: (name) => control('release', { hold: name }),
        reset: () => control('reset', {}),
        stop: () => {
          proc.stdin.end();
          proc.kill('SIGTERM');
        },
      });
    });
  });
}

export function makeHome() {
  return mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-home-'));
}

// The application's data folder inside a test home.
export function appDataDir(home) {
  return path.join(home, '.local', 'share', 'com.qavo.ecommerce-toolbox');
}

export async function launchApp({ home = makeHome() } = {}) {
  const { port } = await ensureDriver();
  launchedHomes.add(home);
  const exitFile = path.join(home, '.qavo-exit-status');
  rmSync(exitFile, { force: true });
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'warn',
    connectionRetryCount: 0,
    capabilities: {
      'webkitgtk:browserOptions': {
        binary: path.join(here, '..', 'launch-app.sh'),
        args: ['--qavo-home', home, '--qavo-exit-file', exitFile],
      },
    },
  });
  const app = new App(browser, home, exitFile, port);
  await app.waitForHost();
  return app;
}

// Starts the application as a user would (no QAVO_WEBDRIVER) through the
// driver and tries to open a session for `timeout` ms. Resolves to
// { sessionError, appRunning } once the attempt has ended; the application
// is then stopped and the driver with it.
export async function launchWithoutAutomation({ home = makeHome(), timeout = 15000 } = {}) {
  const { port } = await ensureDriver();
  launchedHomes.add(home);
  const exitFile = path.join(home, '.qavo-exit-status');
  let sessionError = null;
  try {
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'silent',
      connectionRetryCount: 0,
      connectionRetryTimeout: timeout,
      capabilities: {
        'webkitgtk:browserOptions': {
          binary: path.join(here, '..', 'launch-app.sh'),
          args: ['--qavo-home', home, '--qavo-exit-file', exitFile, '--qavo-no-webdriver'],
        },
      },
    });
    await browser.deleteSession().catch(() => {});
  } catch (error) {
    sessionError = String(error && error.message);
  }
  const appPids = launchers(home).flatMap((pid) => pgrep(['-P', pid]));
  const appRunning = appPids.length > 0;
  for (const pid of appPids) process.kill(Number(pid), 'SIGTERM');
  stopDriver();
  return { sessionError, appRunning };
}

export class App {
  constructor(browser, home, exitFile, driverPort) {
    this.browser = browser;
    this.home = home;
    this.exitFile = exitFile;
    this.driverPort = driverPort;
  }

  // Closes the current window. Not browser.closeWindow(): after it the client
  // switches to another window on its own, and when that one is closing too
  // the switch fails as a rejection nobody can catch.
  async closeWindow() {
    const response = await fetch(`http://127.0.0.1:${this.driverPort}/session/${this.browser.sessionId}/window`, {
      method: 'DELETE',
    });
    if (!response.ok) throw new Error(`closing the window: HTTP ${response.status} ${await response.text()}`);
  }

  // Window handles by label, read from each window's own address.
  async windows() {
    const current = await this.browser.getWindowHandle().catch(() => null);
    const map = {};
    for (const handle of await this.browser.getWindowHandles()) {
      // A closing window lingers while its page hears it is going, and may
      // be gone by the time it is asked.
      let url;
      try {
        await this.browser.switchToWindow(handle);
        url = new URL(await this.browser.getUrl());
      } catch {
        continue;
      }
      const toolId = url.searchParams.get('toolId');
      map[toolId ? `tool-${toolId}` : 'main'] = handle;
    }
    if (current) await this.browser.switchToWindow(current).catch(() => {});
    return map;
  }

  async switchTo(label) {
    const handle = await waitFor(async () => (await this.windows())[label], { message: `window ${label}` });
    await this.browser.switchToWindow(handle);
    await this.waitForHost();
  }

  async waitForHost() {
    await waitFor(() => this.browser.execute(() => document.readyState === 'complete' && !!window.__QAVO_HOST__),
      { message: 'the host script interface' });
  }

  // Invokes a command in the current window: { ok: true, value } or
  // { ok: false, rejection } (no "error" key: the driver client would take
  // the result for a protocol error).
  invokeRaw(command, args) {
    return this.browser.execute((c, a) => window.__QAVO_HOST__.invoke(c, a).then(
      (value) => ({ ok: true, value }),
      (rejection) => ({ ok: false, rejection })), command, args);
  }

  async invoke(command, args) {
    const outcome = await this.invokeRaw(command, args);
    if (!outcome.ok) throw new Error(`${command} failed: ${JSON.stringify(outcome.rejection)}`);
    return outcome.value;
  }

  // Starts recording events of these names in the current window.
  recordEvents(names) {
    return this.browser.execute((list) => {
      window.__recorded = window.__recorded || [];
      return Promise.all(list.map((name) => window.__QAVO_HOST__.listen(name, (e) => {
        window.__recorded.push({ event: e.event, payload: e.payload });
      }))).then(() => true);
    }, names);
  }

  recorded() {
    return this.browser.execute(() => window.__recorded || []);
  }

  async waitForEvents(predicate, message) {
    return waitFor(async () => {
      const events = await this.recorded();
      return predicate(events) ? events : null;
    }, { message });
  }

  // Widgets as a user reaches them: a real pointer click and real key input
  // through the driver, once the element is there and can take them.
  async click(selector, { timeout = 15000 } = {}) {
    const element = await this.browser.$(selector);
    await element.waitForClickable({ timeout, timeoutMsg: `clickable ${selector}` });
    await element.click();
  }

  // Replaces the text of an input or text area as a user would: select all,
  // delete, type `text` (the page sees every change, an emptied field too).
  async type(selector, text, { timeout = 15000 } = {}) {
    const element = await this.browser.$(selector);
    await element.waitForDisplayed({ timeout, timeoutMsg: `displayed ${selector}` });
    await element.click();
    await this.browser.keys(['Control', 'a']);
    await this.browser.keys(['Backspace']);
    if (text !== '') await element.addValue(text);
  }

  // Chooses the option of a <select> that reads `label`.
  async choose(selector, label, { timeout = 15000 } = {}) {
    const element = await this.browser.$(selector);
    await element.waitForDisplayed({ timeout, timeoutMsg: `displayed ${selector}` });
    await element.selectByVisibleText(label);
  }

  // Text of the first element matching `selector`, or null.
  text(selector) {
    return this.browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
  }

  // Waits for the interface to mount into #root (when it has one) and to
  // paint, then writes <artifacts>/<name>.png.
  async screenshot(name) {
    await waitFor(() => this.browser.execute(() => {
      const root = document.getElementById('root');
      return !root || root.children.length > 0;
    }), { message: 'the interface to mount' }).catch(() => {});
    await this.browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await sleep(500);
    const file = path.join(artifactsDir, `${name}.png`);
    await this.browser.saveScreenshot(file);
    return file;
  }

  // Closes the current tool window from its page and returns to the one window left.
  async closeToolWindow() {
    // Deferred, so the script's result is read before the window goes away.
    await this.browser.execute(() => { setTimeout(() => window.__QAVO_HOST__.invoke('close_current_window'), 100); });
    // The driver may briefly fail while its current window goes away.
    const handle = await waitFor(async () => {
      try {
        const handles = await this.browser.getWindowHandles();
        return handles.length === 1 && handles[0];
      } catch {
        return false;
      }
    }, { message: 'the tool window to close' });
    await this.browser.switchToWindow(handle);
    await this.waitForHost();
  }

  // The first visible element matching the CSS selector whose text contains `text` (when given).
  async element(selector, text) {
    return waitFor(async () => {
      for (const el of await this.browser.$$(selector)) {
        if (!(await el.isDisplayed().catch(() => false))) continue;
        if (text === undefined || (await el.getText()).includes(text)) return el;
      }
      return null;
    }, { message: `${selector}${text === undefined ? '' : ` with "${text}"`}` });
  }

  // Clicks the first visible element matching `selector` whose text contains `text`.
  async clickText(selector, text) {
    const el = await this.element(selector, text);
    await el.scrollIntoView({ block: 'center' }).catch(() => {});
    await el.click();
    return el;
  }

  // Waits until the first element matching `selector` reads `expected` (a
  // text, or a regular expression it must match); resolves to the text.
  async waitForText(selector, expected, { timeout = 15000 } = {}) {
    const match = typeof expected === 'string' ? (t) => t === expected : (t) => expected.test(t ?? '');
    let last = null;
    await waitFor(async () => match(last = await this.text(selector)), { timeout, message: `${selector} to read ${expected}` })
      .catch((e) => { throw new Error(`${e.message}; last text: ${JSON.stringify(last)}`); });
    return last;
  }

  // Answers the confirm dialog the page opened (or opens within `timeout`)
  // as a user would: in the host's own GTK dialog, "确定" (true, Return on its
  // default button) or "取消" (false, Escape). Resolves to the dialog's text,
  // which the driver reads from the page.
  async answerConfirm(accept = true, { timeout = 10000 } = {}) {
    const message = await waitFor(async () => {
      try { return await this.browser.getAlertText(); } catch { return null; }
    }, { timeout, message: 'a confirm dialog' });
    const dialog = await waitFor(() => pageDialogWindows()[0], { timeout, message: 'the host\'s confirm dialog' });
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    await sleep(300);  // the dialog's first frame, before its keys
    execFileSync('xdotool', ['key', accept ? 'Return' : 'Escape']);
    await waitFor(() => !visibleWindows().includes(dialog), { timeout, message: 'the confirm dialog to close' });
    return message;
  }

  // Sets the window's outer size; resolves to the page's inner size.
  async setWindowSize(width, height) {
    await this.browser.setWindowSize(width, height);
    return this.browser.execute(() => [innerWidth, innerHeight]);
  }

  // Computed style values of the first element matching `selector`.
  computedStyle(selector, properties, pseudo = null) {
    return this.browser.execute((s, props, p) => {
      const el = document.querySelector(s);
      if (!el) return null;
      const style = getComputedStyle(el, p);
      return Object.fromEntries(props.map((name) => [name, style.getPropertyValue(name)]));
    }, selector, properties, pseudo);
  }

  exitStatus() {
    return existsSync(this.exitFile) ? readFileSync(this.exitFile, 'utf8').trim() : null;
  }

  // Points the stored APIMart provider at the fake provider with a saved key
  // and tells every window, as the settings page would (after the shell's
  // first save, so that the stored state is there to change).
  async pointApimartAtFake(fake, key) {
    const bootstrap = () => this.invoke('load_tool_window_bootstrap_state');
    await waitFor(async () => (await bootstrap()).preferences?.defaultProviderId === 'apimart', { message: 'the first shell-state save' });
    if (await this.invoke('save_provider_key', { keyRef: 'provider:apimart', apiKey: key }) !== true) {
      throw new Error('the APIMart key was not saved');
    }
    const stored = (await bootstrap()).providers;
    if (!stored.some((p) => p.id === 'apimart')) throw new Error('the stored providers lack APIMart');
    const providers = stored.map((p) => (p.id === 'apimart' ? { ...p, baseURL: fake.base } : p));
    await this.browser.execute((list) => window.__QAVO_HOST__.emit('runtime-providers-updated', list), providers);
    await this.browser.execute(() => window.__QAVO_HOST__.emit('runtime-key-presence-updated', { apimart: true }));
    await waitFor(async () => {
      const boot = await bootstrap();
      return boot.keyPresence?.apimart === true && boot.providers.find((p) => p.id === 'apimart')?.baseURL === fake.base;
    }, { message: 'the saved providers and key presence' });
  }

  // Tells every window about a provider "fake" at the fake provider's address
  // with a saved key, made the default, as the settings page would.
  async announceFakeProvider(fake, key) {
    if (await this.invoke('save_provider_key', { keyRef: 'provider:fake', apiKey: key }) !== true) {
      throw new Error('the fake provider key was not saved');
    }
    const boot = await this.invoke('load_tool_window_bootstrap_state');
    const provider = {
      id: 'fake', name: 'E2E 文本', providerType: 'openai-compatible', baseURL: fake.base, apiKeyRef: 'provider:fake',
      models: ['gpt-4o-mini'], llmModel: 'gpt-4o-mini', capabilities: ['chat'],
    };
    await this.browser.execute((providers, presence, preferences) => {
      const host = window.__QAVO_HOST__;
      return host.emit('runtime-providers-updated', providers)
        .then(() => host.emit('runtime-key-presence-updated', presence))
        .then(() => host.emit('runtime-preferences-updated', preferences))
        .then(() => true);
    }, [...boot.providers.filter((p) => p.id !== 'fake'), provider], { ...boot.keyPresence, fake: true },
    { ...boot.preferences, defaultProviderId: 'fake' });
    await waitFor(async () => {
      const state = await this.invoke('load_tool_window_bootstrap_state');
      return state.preferences.defaultProviderId === 'fake' && state.keyPresence.fake === true
        && state.providers.some((p) => p.id === 'fake');
    }, { message: 'the fake provider in the saved shell state' });
  }

  // Closes the window labelled "main" as the user would, and waits for the
  // process to end; resolves to its exit status text.
  async quit() {
    await this.switchTo('main').catch(() => {});
    await this.closeWindow().catch(() => {});
    const status = await waitFor(() => this.exitStatus(), { message: 'the application to exit' });
    await this.browser.deleteSession().catch(() => {});
    return status;
  }

  async kill() {
    await this.browser.deleteSession().catch(() => {});
  }
}
