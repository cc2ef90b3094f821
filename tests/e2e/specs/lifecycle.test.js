// Process lifecycle: closing "main" takes the tool windows along and the
// process exits 0; web storage survives a restart.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';

after(() => stopDriver());

test('closing main with tool windows open closes them all and exits 0', async () => {
  const app = await launchApp();
  for (const toolId of ['one', 'two', 'three']) {
    await app.invoke('open_tool_window', { toolId, title: toolId });
  }
  await waitFor(async () => Object.keys(await app.windows()).length === 4, { message: 'four windows' });
  assert.equal(await app.quit(), '0');
});

test('local storage survives a restart', async () => {
  const home = makeHome();
  const first = await launchApp({ home });
  await first.browser.execute(() => localStorage.setItem('qavo-toolbox-state', '{"kept":true}'));
  assert.equal(await first.quit(), '0');

  const second = await launchApp({ home });
  assert.equal(await second.browser.execute(() => localStorage.getItem('qavo-toolbox-state')), '{"kept":true}');
  assert.equal(await second.quit(), '0');
});
