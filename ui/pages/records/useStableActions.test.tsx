import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useStableActions } from "./useStableActions";

describe("useStableActions", () => {
  it("keeps one object across renders and calls the latest render's handlers", () => {
    const calls: string[] = [];
    const { result, rerender } = renderHook(({ tag }) => useStableActions({ open: (id: string) => calls.push(`${tag}:${id}`) }), {
      initialProps: { tag: "first" },
    });
    const first = result.current;
    rerender({ tag: "second" });
    expect(result.current).toBe(first);
    first.open("a1");
    expect(calls).toEqual(["second:a1"]);
  });
});
