// The runtime database damaged while the application runs: the next
// statement that meets the damage refuses the file, every open window (the
// main one and a tool window) hears "runtime-storage-changed" and shows the
// storage notice, and nothing is written to the file after.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { seriousViolations } from '../lib/look.js';

let app;
let dbPath;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const sha = (file) => (existsSync(file) ? createHash('sha256').update(readFileSync(file)).digest('hex') : 'absent');
const fileState = () => ({ file: sha(dbPath), log: sha(`${dbPath}-wal`) });

function py(script) {
  return JSON.parse(execFileSync('python3', ['-c', `import sqlite3, json, sys\n${script}`, dbPath], { encoding: 'utf8' }));
}

const refusal = (events) => events.find((e) => e.event === 'runtime-storage-changed' && e.payload?.refused === true);

before(async () => {
  const home = makeHome();
  dbPath = path.join(appDataDir(home), 'qavo-davoduz.sqlite');
  app = await launchApp({ home });
  await waitFor(() => present('[data-page="home"]'), { timeout: 60000, message: 'the home page' });
});

after(async () => {
  try {
    if (app) await app.quit().catch(() => {});
  } finally {
    stopDriver();
  }
});

test('a page damaged under the running application: every window is told, and the file is not written after', async () => {
  // Tasks another start left behind, folded into the file itself.
  py(`
c = sqlite3.connect(sys.argv[1])
for i in range(300):
    task = {"id": "task_%d" % i, "toolName": "电商套图生成", "status": "succeeded",
            "inputSummary": "防晒衣 %d " % i + "细节" * 100, "createdAt": "2026-03-01T00:%02d:%02d.000Z" % (i // 60, i % 60)}
    c.execute("INSERT INTO task_records (id, payload) VALUES (?, ?)", (task["id"], json.dumps(task, ensure_ascii=False)))
c.commit()
c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
print("null")`);

  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: '利润计算' }), true);
  await app.switchTo('tool-roi-calculator');
  await waitFor(() => present('#root *'), { timeout: 60000, message: 'the tool window page' });
  await app.recordEvents(['runtime-storage-changed']);
  await app.switchTo('main');
  await app.recordEvents(['runtime-storage-changed']);

  // The root page of the task table overwritten, as a failing disk would.
  py(`
c = sqlite3.connect(sys.argv[1])
page = c.execute("PRAGMA page_size").fetchone()[0]
root = c.execute("SELECT rootpage FROM sqlite_master WHERE name = 'task_records'").fetchone()[0]
c.close()
with open(sys.argv[1], "r+b") as f:
    f.seek((root - 1) * page)
    f.write(bytes([0x5a]) * page)
print("null")`);

  // The tasks page reads the table and meets the damage.
  await app.click('.nav-item[title="任务记录"]');
  const events = await app.waitForEvents((list) => refusal(list), 'the refusal in the main window');
  const { reason } = refusal(events).payload;
  assert.match(reason, /^运行时数据库文件已损坏/);
  assert.ok(reason.includes('sqlite_corrupt') && reason.includes(dbPath), reason);
  const atRefusal = fileState();

  // Writes answer the refusal; nothing reaches the file.
  const write = await app.invokeRaw('append_runtime_logs', { entries: [{ id: 'log_after', message: '损坏之后' }] });
  assert.equal(write.ok, false);
  assert.equal(String(write.rejection), reason);

  await app.switchTo('tool-roi-calculator');
  await app.waitForEvents((list) => refusal(list), 'the refusal in the tool window');
  const toolWrite = await app.invokeRaw('upsert_runtime_record', { kind: 'roiHistory', payload: { id: 'roi_after' } });
  assert.equal(toolWrite.ok, false);

  // The notice in the tool window, then in the main window.
  await waitFor(() => present('.tool-storage-notice h2'), { timeout: 30000, message: 'the storage notice in the tool window' })
    .catch(async (e) => { await app.screenshot('storage-damage-running-tool'); throw e; });
  assert.equal(await app.text('.tool-storage-notice h2'), '本地数据库文件已损坏，无法读取。');
  await app.screenshot('storage-damage-running-tool');
  assert.deepEqual(await seriousViolations(app, '.tool-storage-notice'), []);
  await app.switchTo('main');
  await waitFor(() => present('.storage-notice h2'), { timeout: 30000, message: 'the storage notice in the main window' })
    .catch(async (e) => { await app.screenshot('storage-damage-running-main'); throw e; });
  assert.equal(await app.text('.storage-notice h2'), '本地数据库文件已损坏，无法读取。');
  await app.screenshot('storage-damage-running-main');
  assert.deepEqual(await seriousViolations(app, '.storage-notice'), []);

  await new Promise((r) => setTimeout(r, 1500));
  assert.deepEqual(fileState(), atRefusal, 'nothing written to the file after the refusal');
});
