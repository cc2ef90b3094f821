// The main window's shell in the real engine: start-up from an empty
// database, the six pages, cross-window sync into the shell, and provider
// keys that never reach the page's storage, the database or the logs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { appDataDir, launchApp, stopDriver, waitFor } from '../lib/harness.js';

// Label, title and subtitle of each page, and what its content shows once it
// has rendered (home and settings are loaded on demand).
const today = new Date();
const PAGES = [
  ['首页', '首页', '查看电商营销日历、产品公告和当前软件运行状态',
    ['.page-workspace h2', `${today.getFullYear()} 年 ${today.getMonth() + 1} 月 电商营销日历`]],
  ['verar', 'verar', '按平台档案运行独立工具，批量任务会进入本地队列', ['.page-workspace .tool-running-strip strong', '当前没有运行中的工具']],
  ['任务记录', '任务记录', '追踪本机任务状态、进度和产物写入情况', ['.page-workspace[data-page="tasks"] h2', '任务历史']],
  ['画廊', '画廊', '管理本地生成历史和可复用素材',
    ['.page-workspace[data-page="gallery"] .gallery-category-bar .gallery-category span', '全部']],
  ['系统日志', '系统日志', '第一时间定位 Provider、任务队列和本地存储问题', ['.page-workspace[data-page="logs"] h2', '事件流']],
  // Settings opens on its model-and-API panel.
  ['系统设置', '系统设置', '配置 Provider、模型列表和本机安全存储', ['.page-workspace h2', '模型与 API 设置']],
];

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

const text = (selector) => app.browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

async function waitForShell() {
  await waitFor(() => text('.app-shell .topbar h1'), { message: 'the main shell' });
}

test('starts from an empty database, shows the shell and navigates all six pages', async () => {
  await waitForShell();
  // Set once the main application has mounted.
  await waitFor(async () => (await app.browser.getTitle()) === 'QAVO verar v1.0.6', { message: 'the window title' });
  const tables = await app.invoke('query_runtime_records', { options: { kind: 'task' } });
  assert.deepEqual(tables, []);
  for (const [label, title, subtitle, [selector, content] = ['.page-workspace h2', title]] of PAGES) {
    await app.browser.execute((l) => document.querySelector(`.nav-item[title="${l}"]`).click(), label);
    await waitFor(async () => (await text('.topbar h1')) === title, { message: `page ${title}` });
    assert.equal(await text('.topbar p'), subtitle);
    await waitFor(async () => (await text(selector)) === content, { message: `content of ${title}` });
  }
  // Back home for the screenshot, sidebar expanded.
  await app.browser.execute(() => document.querySelector('.nav-item[title="首页"]').click());
  await app.browser.execute(() => document.querySelector('.sidebar-toggle').click());
  await waitFor(() => app.browser.execute(() => !document.querySelector('.app-shell.sidebar-collapsed')), { message: 'expanded sidebar' });
  assert.deepEqual(await app.browser.execute(() => [innerWidth, innerHeight]), [1280, 820]);
  await app.screenshot('main-window-shell');
  // Start-up wrote its records and saved the shell state once.
  const logs = await waitFor(async () => {
    const list = await app.invoke('query_runtime_records', { options: { kind: 'log', limit: 50 } });
    return list.some((l) => l.event === 'system.runtime_diagnostics_loaded' || l.event === 'system.runtime_diagnostics_warning') ? list : null;
  }, { message: 'the diagnostics record' });
  assert.ok(logs.length > 0);
});

test('shell and record events sent by a tool window reach the main window through the host', async () => {
  await waitForShell();
  assert.equal(await text('.topbar .status'), '未配置 Key');
  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: 'QAVO · ROI / 利润计算器' }), true);
  await app.switchTo('tool-roi-calculator');
  await app.browser.execute(() => window.__QAVO_HOST__.emit('runtime-key-presence-updated', { apimart: true }));
  await app.switchTo('main');
  await waitFor(async () => (await text('.topbar .status')) === 'Key 已保存', { message: 'key status from the tool window' });
  // The main window owns the shell state: it saves what it received.
  await waitFor(async () => {
    const state = await app.invoke('load_tool_window_bootstrap_state');
    return state.keyPresence?.apimart === true;
  }, { message: 'the saved key presence' });
  // A task record sent by the tool window lands in the main window's list: its
  // local queue runs it and logs the finish under the task's id. The receiver
  // itself writes no task record (the sender did, or chose not to).
  await app.switchTo('tool-roi-calculator');
  await app.browser.execute(() => window.__QAVO_HOST__.emit('runtime-task-updated', {
    record: {
      id: 'task_e2e_sync', toolId: 'main-image', toolName: '电商套图生成', platformId: 'amazon', providerId: 'apimart',
      prompt: 'e2e', status: 'queued', progress: 0, createdAt: new Date().toISOString(),
      updatedAt: new Date().toISOString(), inputSummary: 'e2e', outputAssetIds: [],
    },
    origin: 'tool',
  }));
  await app.switchTo('main');
  const finished = await waitFor(async () => {
    const logs = await app.invoke('query_runtime_records', { options: { kind: 'log', limit: 100 } });
    return logs.find((l) => l.event === 'task.succeeded' && l.taskId === 'task_e2e_sync');
  }, { timeout: 30000, message: 'the main window to run the received task' });
  assert.equal(finished.message, '任务完成，产物已写入本地画廊');
  const stored = await app.invoke('query_runtime_records', { options: { kind: 'task' } });
  assert.deepEqual(stored, [], 'receivers never write received records');
  await app.invoke('close_tool_windows');
});

test('a saved provider key is found nowhere in local storage, the database or the logs', async () => {
  const secret = 'sk-e2e-NEVER-STORE-THIS-7f3a9c2b5d1e';
  await app.switchTo('main');
  // A leftover of an older version must be cleared at the next start.
  await app.browser.execute(() => localStorage.setItem('secret:provider:openai', 'sk-old-browser-kept-key-123456'));
  assert.equal(await app.invoke('save_provider_key', { keyRef: 'provider:openai', apiKey: secret }), true);
  await app.browser.refresh();
  await app.waitForHost();
  await waitForShell();
  await waitFor(async () => {
    const logs = await app.invoke('query_runtime_records', { options: { kind: 'log', limit: 200 } });
    return logs.some((l) => l.event === 'provider_keys.local_storage_secrets_cleared');
  }, { message: 'the cleared-secrets record' });
  // Let the key scan and the debounced save run.
  await waitFor(async () => {
    const state = await app.invoke('load_tool_window_bootstrap_state');
    return state.keyPresence?.openai === true;
  }, { message: 'the key presence of openai' });

  const storage = await app.browser.execute(() => JSON.stringify(Object.entries(localStorage)));
  assert.ok(!storage.includes(secret), 'local storage');
  assert.ok(!storage.includes('sk-old-browser-kept-key'), 'old browser-kept key removed');
  const logs = await app.invoke('query_runtime_records', { options: { kind: 'log', limit: 500 } });
  assert.ok(!JSON.stringify(logs).includes(secret), 'logs');
  const state = await app.invoke('load_state');
  assert.ok(!JSON.stringify(state).includes(secret), 'shell state');
  const dataDir = appDataDir(app.home);
  for (const name of readdirSync(dataDir).filter((n) => n.startsWith('qavo-davoduz.sqlite'))) {
    const bytes = readFileSync(path.join(dataDir, name));
    assert.ok(!bytes.includes(Buffer.from(secret)), `database file ${name}`);
  }
});
