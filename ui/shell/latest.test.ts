import { describe, expect, it } from "vitest";
import { createKeyedLatestRequest, createLatestRequest } from "./latest";

// Answers that resolve in a chosen order, to play a late answer after a newer one.
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("latest request wins", () => {
  it("applies only the answer of the newest request, whatever order they arrive in", async () => {
    const latest = createLatestRequest();
    const applied: string[] = [];
    const ask = async (answer: Promise<string>) => {
      const ticket = latest.begin();
      const value = await answer;
      if (ticket.current) applied.push(value);
    };
    const first = deferred<string>();
    const second = deferred<string>();
    const a = ask(first.promise);
    const b = ask(second.promise);
    second.resolve("new");
    await b;
    first.resolve("old");
    await a;
    expect(applied).toEqual(["new"]);
  });

  it("drops the answer in flight when the input changes, and a new request is current again", () => {
    const latest = createLatestRequest();
    const inFlight = latest.begin();
    expect(inFlight.current).toBe(true);
    latest.supersede();
    expect(inFlight.current).toBe(false);
    const next = latest.begin();
    expect(next.current).toBe(true);
    expect(inFlight.current).toBe(false);
  });

  it("keeps keys apart: a new request for one key leaves the other key's request current", () => {
    const keyed = createKeyedLatestRequest<string>();
    const a1 = keyed.begin("a");
    const b1 = keyed.begin("b");
    const a2 = keyed.begin("a");
    expect([a1.current, a2.current, b1.current]).toEqual([false, true, true]);
    keyed.supersede("b");
    expect(b1.current).toBe(false);
    expect(a2.current).toBe(true);
    keyed.supersedeAll();
    expect(a2.current).toBe(false);
    expect(keyed.begin("b").current).toBe(true);
  });
});
