// The runtime database in trouble, in the real application: held by another
// process at start-up, then damaged. The seller sees a notice that names the
// folder, the file and the cause; nothing is saved over the stored settings
// meanwhile; "重试" loads them once the other process lets go; a damaged file
// is kept aside (never deleted) only when the seller chooses it, and what it
// still holds comes back. Three launches on one data folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { seriousViolations } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

let app;
let home;
let dataDir;
let dbPath;
let holder;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// A short Python program against the database file; its stdout, parsed as JSON.
function py(script, ...args) {
  return JSON.parse(execFileSync('python3', ['-c', `import sqlite3, json, sys\n${script}`, dbPath, ...args], { encoding: 'utf8' }));
}

const storedShellState = () => py(`
c = sqlite3.connect(sys.argv[1])
print(c.execute("SELECT value FROM app_state WHERE key = 'runtime_state'").fetchone()[0])`);

// The settings a start-up once lost: a provider's address and models, a
// custom workspace, the gallery range, the queue size, the theme.
let seeded;

// Holds the write lock from another process until `release()`.
function holdWriteLock() {
  const proc = spawn('python3', ['-c', `import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN IMMEDIATE")
print("held", flush=True)
sys.stdin.readline()
c.execute("ROLLBACK")`, dbPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const held = new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => { if (String(d).includes('held')) resolve(); });
    proc.on('exit', (code) => reject(new Error(`the lock holder ended early (${code})`)));
  });
  const ended = new Promise((resolve) => proc.on('exit', resolve));
  return { held, release: () => { proc.stdin.end('\n'); return ended; }, kill: () => proc.kill('SIGKILL') };
}

async function noticeShown(message) {
  await waitFor(() => present('.storage-notice h2'), { timeout: 90000, message })
    .catch(async (e) => { await app.screenshot('database-faults-no-notice'); throw e; });
}

// Screenshots of the notice at both window sizes, each checked by axe-core.
async function lookAtNotice(name) {
  for (const [width, height] of [[1280, 820], [1024, 640]]) {
    await sizeWindow(app, width, height);
    await app.screenshot(`database-faults-${name}-${width}x${height}`);
    assert.deepEqual(await seriousViolations(app, '.storage-notice'), [], `${name} at ${width}×${height}`);
    const clipped = await inPage(() => [...document.querySelectorAll('.storage-notice button, .storage-notice h2')]
      .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.getBoundingClientRect().right > innerWidth)
      .map((el) => el.textContent));
    assert.deepEqual(clipped, [], `${name} at ${width}×${height}: nothing clipped`);
  }
  await sizeWindow(app, 1280, 820);
}

before(async () => {
  home = makeHome();
  dataDir = appDataDir(home);
  dbPath = path.join(dataDir, 'qavo-davoduz.sqlite');
  const workspace = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-dbfaults-ws-'));

  // A first start makes the database; the settings and 300 tasks are then written into it directly.
  app = await launchApp({ home });
  await waitFor(async () => (await app.invoke('load_tool_window_bootstrap_state')).preferences?.defaultProviderId,
    { message: 'the first shell-state save' });
  assert.equal(await app.quit(), '0');
  seeded = py(`
c = sqlite3.connect(sys.argv[1])
state = json.loads(c.execute("SELECT value FROM app_state WHERE key = 'runtime_state'").fetchone()[0])
for p in state["providers"]:
    if p["id"] == "apimart":
        p["baseURL"] = "https://relay.seller.example/v1"
        p["models"] = p["models"] + ["seller-model-a"]
state["preferences"].update(workspaceDir=sys.argv[2], galleryRetentionDays=45, maxLocalConcurrency=4, theme="dark", logRetentionDays=5)
c.execute("UPDATE app_state SET value = ? WHERE key = 'runtime_state'", (json.dumps(state),))
for i in range(300):
    task = {"id": "task_%d" % i, "toolId": "main-image", "toolName": "电商套图生成", "status": "succeeded", "progress": 100,
            "inputSummary": "防晒衣 %d " % i + "细节" * 150, "createdAt": "2026-03-01T00:%02d:%02d.000Z" % (i // 60, i % 60)}
    c.execute("INSERT INTO task_records (id, payload) VALUES (?, ?)", (task["id"], json.dumps(task, ensure_ascii=False)))
c.commit()
print(json.dumps(state))`, workspace);
});

after(async () => {
  try {
    holder?.kill();
    if (app) await app.quit().catch(() => {});
  } finally {
    stopDriver();
  }
});

const apimartOf = (state) => state.providers.find((p) => p.id === 'apimart');

function assertSettingsIntact(state) {
  const keep = ['workspaceDir', 'galleryRetentionDays', 'maxLocalConcurrency', 'theme', 'logRetentionDays'];
  for (const name of keep) assert.equal(state.preferences[name], seeded.preferences[name], name);
  assert.equal(apimartOf(state).baseURL, 'https://relay.seller.example/v1');
  assert.ok(apimartOf(state).models.includes('seller-model-a'));
}

test('a database held by another process: the notice, nothing saved meanwhile, and 重试 once it is let go', async () => {
  holder = holdWriteLock();
  await holder.held;
  app = await launchApp({ home });
  await noticeShown('the notice about the held database');
  assert.equal(await app.text('.storage-notice h2'), '本地数据库正被其他程序占用，暂时无法读取。');
  const places = await app.text('.storage-notice-places');
  assert.ok(places.includes(dataDir) && places.includes(dbPath), places);
  assert.match(await app.text('.storage-notice-cause'), /database is locked/);
  await lookAtNotice('locked');

  // The change that once put the defaults over everything stored.
  await app.click('.nav-item[title="系统设置"]', { timeout: 30000 });
  await app.clickText('.settings-tabs button', '本地存储');
  await waitFor(() => present('.storage-summary-card'), { timeout: 30000, message: 'the storage tab' });
  assert.ok(!(await app.text('.storage-path-grid')).includes('等待桌面端初始化'), 'no folder tile waits for ever');
  await app.type('//label[span[normalize-space()="日志保留天数"]]/input', '2', { timeout: 30000 });
  await new Promise((r) => setTimeout(r, 1500));
  assertSettingsIntact(storedShellState());

  await holder.release();
  holder = null;
  await app.click('.storage-notice button.primary-action');
  await waitFor(async () => !(await present('.storage-notice')), { timeout: 60000, message: 'the notice to go' })
    .catch(async (e) => { await app.screenshot('database-faults-retry'); throw e; });
  assert.equal(await app.invoke('count_runtime_records', { options: { kind: 'task' } }), 300);
  await app.click('.nav-item[title="任务记录"]');
  await waitFor(async () => (await app.text('.workspace')).includes('防晒衣 299'), { message: 'the stored tasks on their page' });
  assert.ok(!(await app.text('.workspace')).includes('还没有任务，去工具箱提交一次批量生成。'));
  // After the load, what the window saves is what was stored.
  await new Promise((r) => setTimeout(r, 1500));
  assertSettingsIntact(storedShellState());
  assert.equal(await app.quit(), '0');
  app = null;
});

test('a damaged database is kept aside only on the seller\'s choice, and what it still holds comes back', async () => {
  const size = readFileSync(dbPath).length;
  py(`
import os
with open(sys.argv[1], "r+b") as f:
    f.seek((${size} // 2) & ~4095)
    f.write(os.urandom(65536))
print("null")`);
  const damaged = sha(dbPath);

  app = await launchApp({ home });
  await noticeShown('the notice about the damaged database');
  assert.equal(await app.text('.storage-notice h2'), '本地数据库文件已损坏，无法读取。');
  assert.ok((await app.text('.storage-notice-places')).includes(dbPath));
  await lookAtNotice('damaged');
  assert.equal(sha(dbPath), damaged, 'the damaged file is not written into');

  await app.clickText('.storage-notice button', '保留原文件并新建数据库');
  const question = await app.answerConfirm(true);
  assert.match(question, /不会删除/);
  await waitFor(() => present('.storage-notice-done'), { timeout: 60000, message: 'the report of the repair' })
    .catch(async (e) => { await app.screenshot('database-faults-keep-aside'); throw e; });
  await lookAtNotice('kept-aside');

  const kept = readdirSync(dataDir).filter((name) => /^qavo-davoduz-damaged-\d{8}-\d{6}\.sqlite$/.test(name));
  assert.equal(kept.length, 1, readdirSync(dataDir).join(', '));
  assert.equal(sha(path.join(dataDir, kept[0])), damaged, 'the kept file is the damaged file, byte for byte');
  assert.ok((await app.text('.storage-notice-done')).includes(kept[0]));

  assertSettingsIntact(storedShellState());
  const tasks = await app.invoke('count_runtime_records', { options: { kind: 'task' } });
  assert.ok(tasks > 0 && tasks <= 300, `restored tasks: ${tasks}`);
  // The seller is told, kind by kind, what came back.
  assert.match(await app.text('.storage-notice-done'), new RegExp(`已复制：任务 ${tasks} 条、画廊图片 \\d+ 张、日志 \\d+ 条、其他记录 \\d+ 条、设置 1 项`));
  await app.clickText('.storage-notice button', '知道了');
  await waitFor(async () => !(await present('.storage-notice')), { message: 'the report to close' });
  assert.equal(await app.quit(), '0');
  app = null;
});
