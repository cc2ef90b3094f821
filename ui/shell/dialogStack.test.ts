import { describe, expect, it, vi } from "vitest";
import { createDialogStack, type DialogEntry } from "./dialogStack";

function dialog(busy = false) {
  const entry = { close: vi.fn(), busy: vi.fn(() => busy) } satisfies DialogEntry;
  return entry;
}

describe("Escape on the window's dialogs", () => {
  it("closes only the dialog on top, one per press, down to none", () => {
    const stack = createDialogStack(null);
    const under = dialog();
    const top = dialog();
    const closeUnder = stack.open(under);
    const closeTop = stack.open(top);
    expect(stack.handleKey({ key: "Escape" })).toBe(true);
    expect(top.close).toHaveBeenCalledTimes(1);
    expect(under.close).not.toHaveBeenCalled();
    // The view unmounts the closed dialog; the next press reaches the one under it.
    closeTop();
    closeTop();
    expect(stack.handleKey({ key: "Escape" })).toBe(true);
    expect(under.close).toHaveBeenCalledTimes(1);
    closeUnder();
    expect(stack.handleKey({ key: "Escape" })).toBe(false);
    expect(stack.size()).toBe(0);
  });

  it("a dialog in the middle of its operation stays open and keeps the key from the one under it", () => {
    const stack = createDialogStack(null);
    const under = dialog();
    const busy = dialog(true);
    stack.open(under);
    stack.open(busy);
    expect(stack.handleKey({ key: "Escape" })).toBe(true);
    expect(busy.close).not.toHaveBeenCalled();
    expect(under.close).not.toHaveBeenCalled();
  });

  it.each([
    ["another key", { key: "Enter" }],
    ["an input method composing", { key: "Escape", isComposing: true }],
    ["an input method's key code", { key: "Escape", keyCode: 229 }],
    ["a key an inner control took", { key: "Escape", defaultPrevented: true }],
  ])("%s closes nothing", (_name, event) => {
    const stack = createDialogStack(null);
    const entry = dialog();
    stack.open(entry);
    expect(stack.handleKey(event)).toBe(false);
    expect(entry.close).not.toHaveBeenCalled();
  });

  it("listens only while a dialog is open, and takes the key it used", () => {
    const target = new EventTarget();
    const stack = createDialogStack(target as never);
    const press = () => {
      const event = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press()).toBe(false);
    const entry = dialog();
    const remove = stack.open(entry);
    expect(press()).toBe(true);
    expect(entry.close).toHaveBeenCalledTimes(1);
    remove();
    expect(press()).toBe(false);
    expect(entry.close).toHaveBeenCalledTimes(1);
  });
});
