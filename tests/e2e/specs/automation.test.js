// Automation is there only when QAVO_WEBDRIVER=1: started as a user would,
// the application comes up and shows its window, but no driver session can
// be opened on it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithoutAutomation, nativeWindowsTitled, stopDriver, waitFor } from '../lib/harness.js';

after(() => stopDriver());

test('without QAVO_WEBDRIVER the driver gets no session', async () => {
  let windowSeen = false;
  const watch = waitFor(() => nativeWindowsTitled('QAVO verar').length > 0, { timeout: 15000, message: 'main window' })
    .then(() => { windowSeen = true; }, () => {});
  const outcome = await launchWithoutAutomation({ timeout: 15000 });
  await watch;
  assert.ok(windowSeen, 'the main window was shown');
  assert.ok(outcome.appRunning, 'the application was still running');
  assert.ok(outcome.sessionError, 'no session was created');
});
