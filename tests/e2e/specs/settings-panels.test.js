// The settings page's two panels in the real application, driven through
// their widgets against the loopback fake provider: a provider pointed at the
// fake, a saved key, a model read and a connection test, what an open tool
// window receives, the agent centre, the panels' styles, and a restart on the
// same home where everything but the key text comes back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';

const KEY = 'sk-e2e-panel-4c8e1f0a9b27';
const ACTIVE = '.active-api-shell';
let fake;
let app;
let home;

before(async () => {
  fake = await startFakeProvider({ key: KEY, models: ['gpt-5.4-mini', 'gpt-image-2', 'deepseek-chat'] });
  home = makeHome();
  app = await launchApp({ home });
  await app.element('.app-shell .topbar h1');
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
  fake?.stop();
});

async function openSettings() {
  await app.click('.nav-item[title="系统设置"]');
  await app.waitForText('.page-workspace h2', '模型与 API 设置');
}

let enabledBefore = [];
const enabledModels = () => app.browser.execute((s) => [...document.querySelectorAll(`${s} .model-row.enabled .model-row-name`)].map((n) => n.textContent), ACTIVE);
const notices = () => app.browser.execute((s) => [...document.querySelectorAll(`${s} .inline-action-status`)].map((n) => n.textContent), ACTIVE);

async function waitForNotice(match, message) {
  return waitFor(async () => (await notices()).find((n) => (typeof match === 'string' ? n === match : match.test(n))), { message })
    .catch(async (e) => { throw new Error(`${e.message}; notices: ${JSON.stringify(await notices())}`); });
}

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? filesUnder(full) : [full];
  });
}

test('model panel: base URL at the fake, key saved, models read, connection tested; a tool window follows', async () => {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: 'ROI / 利润计算器' }), true);
  await app.switchTo('tool-roi-calculator');
  await app.recordEvents(['runtime-providers-updated', 'runtime-key-presence-updated']);
  await app.switchTo('main');
  await openSettings();

  await app.type(`${ACTIVE} .provider-base-url`, fake.base);
  await app.waitForText(`${ACTIVE} .active-api-base`, fake.base);

  await app.type(`${ACTIVE} .secret-input input`, `  ${KEY} `);
  assert.equal(await app.browser.execute((s) => document.querySelector(`${s} .secret-input input`).type, ACTIVE), 'password');
  await app.clickText(`${ACTIVE} button`, '保存 Key');
  await waitForNotice('API Key 已保存到本机安全存储。', 'the key notice');
  assert.equal(await app.browser.execute((s) => document.querySelector(`${s} .secret-input input`).value, ACTIVE), '');
  await app.waitForText(`${ACTIVE} .provider-key-state`, '已保存 Key');

  await app.clickText(`${ACTIVE} button`, '读取模型');
  await waitForNotice('已读取 3 个模型，当前默认模型已保留，并启用 4 个常用模型。', 'the read notice');
  enabledBefore = await enabledModels();
  assert.deepEqual(enabledBefore, ['deepseek-chat', 'gpt-5.4-mini', 'gpt-image-2', 'doubao-seedance-2.0']);
  await app.clickText(`${ACTIVE} button`, '测试 API');
  await waitForNotice(/^文字模型连接成功：gpt-5\.4-mini · \d+ms · OK$/, 'the test notice');

  const seen = await fake.requests();
  const models = seen.find((r) => r.path === '/v1/models');
  const chat = seen.find((r) => r.path === '/v1/chat/completions');
  assert.ok(models && chat, JSON.stringify(seen.map((r) => r.path)));
  for (const r of [models, chat]) {
    assert.deepEqual(r.headers.find(([n]) => n.toLowerCase() === 'authorization'), ['Authorization', `Bearer ${KEY}`]);
  }
  await app.screenshot('settings-model-panel');

  // The open tool window got the new provider list and the key presence, never the key.
  await app.switchTo('tool-roi-calculator');
  const events = await app.waitForEvents((list) => {
    const providers = list.filter((e) => e.event === 'runtime-providers-updated').at(-1)?.payload;
    const apimart = providers?.find((p) => p.id === 'apimart');
    return apimart?.baseURL === fake.base && apimart.models.length === 4 && list.some((e) => e.event === 'runtime-key-presence-updated' && e.payload.apimart === true);
  }, 'provider and key events in the tool window');
  assert.ok(!JSON.stringify(events).includes(KEY), 'the key crossed windows');
  await app.switchTo('main');
  await app.invoke('close_tool_windows');
});

test('model panel: failures read in Chinese, never with the host\'s class token', async () => {
  await fake.script([{ path: '/v1/chat/completions', status: 401, json: { error: { message: 'Incorrect API key provided', code: 'invalid_api_key' } } }]);
  await app.clickText(`${ACTIVE} button`, '测试 API');
  await waitForNotice(/^Provider 鉴权失败：文字模型测试失败：gpt-5\.4-mini：HTTP 401，Incorrect API key provided/, 'the wrong-key notice');

  // Nothing listens on the discard port.
  await app.type(`${ACTIVE} .provider-base-url`, 'http://127.0.0.1:9/v1');
  await app.waitForText(`${ACTIVE} .active-api-base`, 'http://127.0.0.1:9/v1');
  await app.clickText(`${ACTIVE} button`, '测试 API');
  const unreachable = await waitForNotice(/^Provider 网络连接失败：/, 'the unreachable notice');
  assert.ok(!/provider_[a-z_]+:/.test(unreachable), unreachable);
  await app.screenshot('settings-model-panel-unreachable');

  await app.type(`${ACTIVE} .provider-base-url`, fake.base);
  await app.waitForText(`${ACTIVE} .active-api-base`, fake.base);
});

test('agent centre: a new image agent, AI optimise through the fake, save, delete with confirmation', async () => {
  await app.clickText('.settings-tabs button', 'Agent 中心');
  await app.waitForText('.page-workspace h2', 'Agent 中心');
  await app.clickText('.agent-center-actions button', '新增 Agent');
  await app.element('.agent-editor-modal');
  await app.choose('.agent-kind', '图片生成策略');
  const offered = await app.browser.execute(() => [...document.querySelectorAll('.agent-tool-checkbox strong')].map((n) => n.textContent));
  assert.deepEqual(offered, ['电商套图生成', '定制类产品生图', '竞品图套版', '营销生图']);
  await app.click('.agent-tool-checkbox[data-tool-id="competitor-template"] input');

  await fake.script([{
    path: '/v1/chat/completions',
    json: { choices: [{ message: { role: 'assistant', content: JSON.stringify({ name: '竞品套版策略', description: '按竞品构图迁移主体', kind: 'image', systemPrompt: '' }) } }] },
  }]);
  await app.type('.agent-keyword', '竞品图套版，保持透视和光影');
  await app.clickText('.agent-editor-modal button', 'AI 优化');
  await app.waitForText('.agent-editor-notice', 'AI 优化完成，已按 竞品图套版 的使用场景生成，请检查后保存。');
  assert.equal(await app.browser.execute(() => document.querySelector('.agent-name').value), '竞品套版策略');
  await app.screenshot('settings-agent-editor');
  await app.clickText('.agent-editor-modal button', '保存');
  await waitFor(() => app.browser.execute(() => !document.querySelector('.agent-editor-modal')), { message: 'the editor to close' });
  const chips = await app.browser.execute(() => [...document.querySelectorAll('.agent-binding-row[data-tool-id="competitor-template"] .agent-binding-chip')].map((n) => n.textContent));
  assert.deepEqual(chips, ['竞品图套版 Agent · 默认', '竞品套版策略']);
  await app.screenshot('settings-agent-center');

  // Delete: refused once, then accepted, both through the real dialog.
  const card = await app.browser.execute(() => [...document.querySelectorAll('.agent-library-card')].find((c) => c.textContent.includes('竞品套版策略'))?.dataset.agentId);
  for (const accept of [false, true]) {
    await app.click(`.agent-library-card[data-agent-id="${card}"]`);
    await app.clickText('.agent-editor-modal button', '删除');
    assert.equal(await app.answerConfirm(accept), '删除「竞品套版策略」后，1 个工具的 Agent 映射会被清空。是否继续？');
    if (!accept) await app.clickText('.agent-editor-modal button', '取消');
  }
  await waitFor(() => app.browser.execute((id) => !document.querySelector(`.agent-library-card[data-agent-id="${id}"]`), card), { message: 'the deleted card to go' });
  await app.clickText('.settings-tabs button', '模型与 API');
  await app.waitForText('.page-workspace h2', '模型与 API 设置');
});

test('styles: an image-edit tag, an expanded card\'s chevron, a disabled picker card', async () => {
  // No model is of kind "image-edit" (it is only ever a tag), and no tool shows the picker yet: both are placed on the page.
  await app.browser.execute(() => {
    const tag = document.createElement('span');
    tag.className = 'model-tag kind-image-edit';
    tag.id = 'style-probe-tag';
    tag.textContent = '图片编辑';
    document.querySelector('.model-row-tags').append(tag);
    const backdrop = document.createElement('div');
    backdrop.className = 'modal-backdrop';
    backdrop.id = 'style-probe-picker';
    backdrop.innerHTML = '<section class="gallery-picker-modal"><div class="gallery-picker-grid"><button class="gallery-picker-card" disabled><strong>图</strong></button></div></section>';
    document.body.append(backdrop);
  });
  assert.deepEqual(await app.computedStyle('#style-probe-tag', ['background-color', 'border-top-color', 'color']), {
    'background-color': 'rgb(238, 243, 255)', 'border-top-color': 'rgb(214, 224, 255)', color: 'rgb(65, 93, 168)',
  });
  assert.equal((await app.computedStyle('#style-probe-picker .gallery-picker-card', ['opacity'])).opacity, '0.52');
  await app.browser.execute(() => document.getElementById('style-probe-picker').remove());

  // An expanded card in the external group: open the block, expand the mirror's card.
  await app.click('.provider-secondary-list > summary');
  await app.clickText('.provider-panel[data-provider-id="apimart-mirror"] button', '展开');
  await app.element('.provider-panel[data-provider-id="apimart-mirror"] .provider-toggle.expanded');
  const transform = await waitFor(async () => {
    const t = (await app.computedStyle('.provider-panel[data-provider-id="apimart-mirror"] .provider-toggle > svg', ['transform'])).transform;
    return /^matrix\(-1, [-0-9.e]+, [-0-9.e]+, -1, 0, 0\)$/.test(t) ? t : null;
  }, { message: 'the chevron turned by 180°' });
  assert.ok(transform);
  await app.screenshot('settings-model-groups');
  // A narrow window folds the wide rows instead of clipping them.
  await app.setWindowSize(1000, 760);
  await app.browser.execute(() => document.querySelector('.active-api-shell').scrollIntoView());
  assert.equal(await app.browser.execute(() => {
    const panel = document.querySelector('.provider-settings-panel');
    return panel.scrollWidth <= panel.clientWidth;
  }), true, 'the panel scrolls sideways');
  await app.screenshot('settings-model-narrow');
  await app.setWindowSize(1280, 820);
});

test('restart on the same home: base URL, pool and key state come back; the key text nowhere', async () => {
  assert.equal(await app.quit(), '0');
  app = await launchApp({ home });
  await app.element('.app-shell .topbar h1');
  await openSettings();
  assert.equal(await app.browser.execute((s) => document.querySelector(`${s} .provider-base-url`).value, ACTIVE), fake.base);
  await app.waitForText(`${ACTIVE} .provider-key-state`, '已保存 Key');
  // The pool read before comes back; the start-up merge enables the preset's own models again as well.
  const enabled = await enabledModels();
  for (const model of enabledBefore) assert.ok(enabled.includes(model), `${model} in ${enabled}`);
  assert.equal(await app.text(`${ACTIVE} .provider-pool-count`), `${enabled.length} 个`);
  assert.ok(enabled.includes('deepseek-chat'), 'the model read from the provider');
  await app.waitForText('.topbar .status', 'Key 已保存');

  const storage = await app.browser.execute(() => JSON.stringify(Object.entries(localStorage)));
  assert.ok(!storage.includes(KEY), 'local storage');
  const logs = await app.invoke('query_runtime_records', { options: { kind: 'log', limit: 500 } });
  assert.ok(logs.some((l) => l.event === 'provider_key.save_confirmed'), 'the save was logged');
  assert.ok(!JSON.stringify(logs).includes(KEY), 'log records');
  const files = filesUnder(appDataDir(home));
  assert.ok(files.some((f) => path.basename(f).startsWith('qavo-davoduz.sqlite')), files.join('\n'));
  for (const file of files) assert.ok(!readFileSync(file).includes(Buffer.from(KEY)), file);
});

test('a deleted master key: after a restart the key shows as unreadable with its cause; a new save replaces it', async () => {
  assert.equal(await app.quit(), '0');
  const secrets = path.join(appDataDir(home), 'provider-secrets');
  const keyFiles = readdirSync(secrets);
  assert.ok(keyFiles.length > 0, 'the key was kept in a key file');
  rmSync(path.join(appDataDir(home), 'keystore', 'master.key'));
  app = await launchApp({ home });
  // The stored map said the key was saved: start-up asks the host again.
  await app.waitForText('.topbar .status', 'Key 无法读取');
  await openSettings();
  await app.waitForText(`${ACTIVE} .provider-key-state`, 'Key 无法读取');
  await app.waitForText(`${ACTIVE} .context-pill`, 'Key 无法读取');
  const cause = await app.text(`${ACTIVE} .compact-note.key-problem`);
  assert.match(cause, /^已保存的 API Key 无法读取：本机主密钥文件（keystore\/master\.key）不见了/);
  assert.ok(!cause.includes(KEY));
  await app.waitForText('.settings-health-item.red strong', /· Key 无法读取$/);
  await app.screenshot('settings-key-unreadable');
  await app.browser.execute((s) => document.querySelector(`${s} .compact-note.key-problem`).scrollIntoView({ block: 'center' }), ACTIVE);
  await app.screenshot('settings-key-unreadable-cause');
  const logs = await waitFor(async () => {
    const list = await app.invoke('query_runtime_records', { options: { kind: 'log', limit: 200 } });
    return list.some((l) => l.event === 'provider.active_key_check_failed') ? list : null;
  }, { message: 'the unreadable key logged' });
  assert.ok(!JSON.stringify(logs).includes(KEY), 'log records');
  // Nothing was removed behind the seller's back.
  assert.deepEqual(readdirSync(secrets), keyFiles);

  await app.type(`${ACTIVE} .secret-input input`, KEY);
  await app.clickText(`${ACTIVE} button`, '保存 Key');
  await waitForNotice('API Key 已保存到本机安全存储。', 'the new save');
  await app.waitForText(`${ACTIVE} .provider-key-state`, '已保存 Key');
  await app.waitForText('.topbar .status', 'Key 已保存');
  assert.equal(await app.browser.execute((s) => document.querySelector(`${s} .compact-note.key-problem`), ACTIVE), null);
});
