// One fake provider per test file (Node environment): started before the
// file's tests, reset before each test with a fresh fake host carrying the
// provider commands to it, stopped after the file.
import { afterAll, beforeAll, beforeEach, vi } from "vitest";
import { installFakeHost, useFakeProvider, type FakeHost, type FakeProviderLink } from "./fakeHost";
import { startFakeProvider, type FakeProviderServer } from "./fakeProviderProcess.mjs";

export interface FakeProviderSuite {
  server: FakeProviderServer;
  fake: FakeHost;
  link: FakeProviderLink;
}

export interface FakeProviderSuiteOptions {
  /** The key ref the fake host holds the fake's key under. */
  keyRef?: string;
  /** The fake's model list at the start of every test. */
  models?: string[];
  timeoutMs?: number;
}

export function withFakeProvider(options: FakeProviderSuiteOptions = {}): FakeProviderSuite {
  const suite = {} as FakeProviderSuite;
  beforeAll(async () => {
    suite.server = await startFakeProvider();
  });
  afterAll(async () => {
    await suite.server?.stop();
    vi.unstubAllGlobals();
  });
  beforeEach(async () => {
    await suite.server.reset();
    if (options.models) await suite.server.script([], options.models);
    // The bridge finds the host on the window object, which Node lacks.
    vi.stubGlobal("window", globalThis);
    suite.fake = installFakeHost();
    suite.fake.keys.set(options.keyRef ?? "provider:fake", suite.server.key);
    suite.link = useFakeProvider(suite.fake, suite.server.origin, { timeoutMs: options.timeoutMs ?? 5000 });
  });
  return suite;
}
