// One object of callbacks that keeps its identity across renders while each
// call reaches the handlers of the latest render: memoised list items get it
// as a prop and are not re-rendered by every state change of their page.
import { useRef, useState } from "react";

export function useStableActions<A extends { [K in keyof A]: (...args: never[]) => unknown }>(current: A): A {
  const latest = useRef(current);
  latest.current = current;
  const [stable] = useState(() => {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(current)) {
      out[key] = (...args: unknown[]) => {
        const handlers = latest.current as unknown as Record<string, (...a: unknown[]) => unknown>;
        return handlers[key](...args);
      };
    }
    return out as A;
  });
  return stable;
}
