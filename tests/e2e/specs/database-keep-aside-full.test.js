// Keeping a damaged database aside on a disk too small for the copy: the
// seller's file stays where it was, byte for byte, the notice names it and
// stays, and the next start still shows the notice (not an empty application).
// The data folder is a small tmpfs of its own (the tests run as root).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { seriousViolations } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

let app;
let home;
let dataDir;
let dbPath;
let mounted = false;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

function folderBytes(folder) {
  let total = 0;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const at = path.join(folder, entry.name);
    total += entry.isDirectory() ? folderBytes(at) + 4096 : statSync(at).size + 4096;
  }
  return total;
}

before(async () => {
  home = makeHome();
  dataDir = appDataDir(home);
  dbPath = path.join(dataDir, 'qavo-davoduz.sqlite');

  app = await launchApp({ home });
  await waitFor(async () => (await app.invoke('load_tool_window_bootstrap_state')).preferences?.defaultProviderId,
    { message: 'the first shell-state save' });
  assert.equal(await app.quit(), '0');
  app = null;
  // Enough tasks that their copy needs more room than the disk has left; then a damaged page.
  execFileSync('python3', ['-c', `import sqlite3, json, sys, os
c = sqlite3.connect(sys.argv[1])
for i in range(600):
    task = {"id": "task_%d" % i, "toolId": "main-image", "toolName": "电商套图生成", "status": "succeeded",
            "inputSummary": "防晒衣 %d " % i + "细节" * 300, "createdAt": "2026-03-01T00:00:00.000Z"}
    c.execute("INSERT INTO task_records (id, payload) VALUES (?, ?)", (task["id"], json.dumps(task, ensure_ascii=False)))
c.commit()
c.close()
size = os.path.getsize(sys.argv[1])
with open(sys.argv[1], "r+b") as f:
    f.seek((size // 2) & ~4095)
    f.write(os.urandom(65536))`, dbPath]);

  // The same folder on a tmpfs with room for what it holds and a third of the database more.
  const saved = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-keep-aside-'));
  cpSync(dataDir, saved, { recursive: true });
  const size = Math.ceil((folderBytes(dataDir) + statSync(dbPath).size / 3) / 4096) * 4096;
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', dataDir]);
  mounted = true;
  cpSync(saved, dataDir, { recursive: true });
  rmSync(saved, { recursive: true, force: true });
});

after(async () => {
  try {
    if (app) await app.quit().catch(() => {});
  } finally {
    stopDriver();
    if (mounted) execFileSync('umount', ['-l', dataDir]);
  }
});

async function noticeShown(message) {
  await waitFor(() => present('.storage-notice h2'), { timeout: 90000, message })
    .catch(async (e) => { await app.screenshot('database-keep-aside-full-no-notice'); throw e; });
}

test('a keep-aside that runs out of disk leaves the seller\'s file in place, says where it is, and the notice stays', async () => {
  const damaged = sha(dbPath);

  app = await launchApp({ home });
  await noticeShown('the notice about the damaged database');
  assert.equal(await app.text('.storage-notice h2'), '本地数据库文件已损坏，无法读取。');
  await app.clickText('.storage-notice button', '保留原文件并新建数据库');
  await app.answerConfirm(true);
  await waitFor(async () => (await present('.storage-notice-message')), { timeout: 90000, message: 'the answer of the keep-aside' })
    .catch(async (e) => { await app.screenshot('database-keep-aside-full-no-answer'); throw e; });

  const message = await app.text('.storage-notice-message');
  assert.ok(message.startsWith(`没有完成：原数据库文件仍在 ${dbPath}，没有改动。`), message);
  assert.match(message, /磁盘空间/);
  assert.ok(!(await present('.storage-notice-done')), 'no report of a repair');
  assert.equal(await app.text('.storage-notice h2'), '本地数据库文件已损坏，无法读取。');
  assert.equal(sha(dbPath), damaged, 'the seller\'s file, byte for byte');
  assert.deepEqual(readdirSync(dataDir).filter((n) => /-(rebuilding|damaged)-|\.set-aside/.test(n)), [],
    'nothing the keep-aside made is left');
  for (const [width, height] of [[1280, 820], [1024, 640]]) {
    await sizeWindow(app, width, height);
    await app.screenshot(`database-keep-aside-full-${width}x${height}`);
    assert.deepEqual(await seriousViolations(app, '.storage-notice'), [], `${width}×${height}`);
  }
  await sizeWindow(app, 1280, 820);
  assert.equal(await app.quit(), '0');
  app = null;

  // The next start reads the same file and says the same; nothing was replaced by an empty database.
  app = await launchApp({ home });
  await noticeShown('the notice at the next start');
  assert.equal(await app.text('.storage-notice h2'), '本地数据库文件已损坏，无法读取。');
  assert.ok((await app.text('.storage-notice-places')).includes(dbPath));
  assert.equal(sha(dbPath), damaged);
  assert.deepEqual(readdirSync(dataDir).filter((n) => /-(rebuilding|damaged)-|\.set-aside/.test(n)), []);
  assert.equal(await app.quit(), '0');
  app = null;
});
