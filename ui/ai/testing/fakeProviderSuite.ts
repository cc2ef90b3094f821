// One loopback fake provider per test file, carried by a fresh fake host for
// every test (Node test environment only).
import { afterAll, beforeAll, beforeEach, expect, vi } from "vitest";
import { installFakeHost, useFakeProvider, type FakeHost, type FakeProviderLink } from "../../shell/testing/fakeHost";
import { startFakeProvider, type FakeProviderRequest, type FakeProviderServer } from "../../shell/testing/fakeProviderProcess.mjs";
import type { ProviderConfig } from "../../domain/providers";
import { imageProvider } from "./imageKitFixtures";

export interface FakeProviderSuite {
  server: FakeProviderServer;
  fake: FakeHost;
  link: FakeProviderLink;
  /** A provider at the fake whose key is in the fake host's key store. */
  provider(id?: string, extra?: Partial<ProviderConfig>): ProviderConfig;
}

export function useFakeProviderSuite(): FakeProviderSuite {
  const suite = {
    provider(id = "apimart", extra: Partial<ProviderConfig> = {}) {
      suite.fake.keys.set(`provider:${id}`, suite.server.key);
      return imageProvider(id, suite.server.baseUrl, extra);
    },
  } as FakeProviderSuite;
  beforeAll(async () => {
    suite.server = await startFakeProvider();
  });
  afterAll(async () => {
    await suite.server?.stop();
    vi.unstubAllGlobals();
  });
  beforeEach(async () => {
    vi.useRealTimers();
    await suite.server.reset();
    vi.stubGlobal("window", globalThis);
    suite.fake = installFakeHost();
    suite.link = useFakeProvider(suite.fake, suite.server.origin, { timeoutMs: 1500 });
  });
  return suite;
}

export function requestJson(request: FakeProviderRequest): Record<string, unknown> {
  const bytes = Uint8Array.from(atob(request.bodyBase64), (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>;
}

export async function rejection(promise: Promise<unknown>): Promise<Error> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(Error);
  return error as Error;
}
