import { act, cleanup, render } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { createDialogStack, useDialog, type DialogStack } from "./dialogStack";
import { tabbables } from "./focusTrap";

afterEach(cleanup);

function Dialog({ stack, label, modal = true, onClose, children }: { stack: DialogStack; label: string; modal?: boolean; onClose(): void; children: ReactNode }) {
  const ref = useDialog<HTMLDivElement>(onClose, false, { modal, stack });
  return (
    <div ref={ref} role="dialog" aria-modal={modal} aria-label={label}>
      {children}
    </div>
  );
}

// A page with an opener behind, a modal dialog with three controls, and in it
// an opener of a non-modal popover and of a second modal dialog.
function Page({ stack }: { stack: DialogStack }) {
  const [open, setOpen] = useState<string[]>([]);
  const show = (name: string) => setOpen((list) => [...list, name]);
  const hide = (name: string) => setOpen((list) => list.filter((n) => n !== name));
  return (
    <main>
      <button type="button" onClick={() => show("dialog")}>
        打开
      </button>
      <input aria-label="背后的输入框" />
      {open.includes("dialog") && (
        <Dialog stack={stack} label="对话框" onClose={() => hide("dialog")}>
          <button type="button" onClick={() => hide("dialog")}>
            关闭
          </button>
          <button type="button" onClick={() => show("popover")}>
            详情
          </button>
          <button type="button" onClick={() => show("confirm")}>
            删除
          </button>
          {open.includes("popover") && (
            <Dialog stack={stack} label="详情" modal={false} onClose={() => hide("popover")}>
              <button type="button">收起</button>
            </Dialog>
          )}
          {open.includes("confirm") && (
            <Dialog stack={stack} label="确认" onClose={() => hide("confirm")}>
              <p>没有可聚焦的内容</p>
            </Dialog>
          )}
        </Dialog>
      )}
    </main>
  );
}

function setUp() {
  const stack = createDialogStack(window);
  render(<Page stack={stack} />);
  const button = (name: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === name)!;
  const press = (key: string, shiftKey = false) => {
    const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
    act(() => {
      (document.activeElement ?? document.body).dispatchEvent(event);
    });
    return event.defaultPrevented;
  };
  const click = (name: string) => {
    const target = button(name);
    act(() => {
      target.focus();
      target.click();
    });
  };
  const focused = () => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label");
  return { stack, button, press, click, focused };
}

describe("a modal dialog keeps the keyboard", () => {
  it("takes the focus on opening, goes round on Tab and Shift+Tab, and gives the focus back to its opener", () => {
    const { press, click, focused } = setUp();
    click("打开");
    expect(focused()).toBe("关闭");
    // The page behind is out of reach while the dialog is open.
    const behind = document.querySelector("input")!;
    expect(behind.closest("[inert]")).not.toBeNull();
    expect(document.querySelector("[role=dialog]")!.closest("[inert]")).toBeNull();

    expect(press("Tab", true)).toBe(true);
    expect(focused()).toBe("删除");
    expect(press("Tab")).toBe(true);
    expect(focused()).toBe("关闭");
    // Inside, the engine's own move is left alone.
    expect(press("Tab")).toBe(false);

    expect(press("Escape")).toBe(true);
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(document.querySelector("[inert]")).toBeNull();
    expect(focused()).toBe("打开");
  });

  it("brings a focus that slipped outside back in on the next Tab", () => {
    const { press, click, focused } = setUp();
    click("打开");
    act(() => (document.activeElement as HTMLElement).blur());
    expect(press("Tab")).toBe(true);
    expect(focused()).toBe("关闭");
    act(() => (document.activeElement as HTMLElement).blur());
    expect(press("Tab", true)).toBe(true);
    expect(focused()).toBe("删除");
  });

  it("a dialog over a dialog: the one on top holds the keys, then hands the first one back as it was", () => {
    const { press, click, focused } = setUp();
    click("打开");
    click("删除");
    const confirm = document.querySelector<HTMLElement>("[aria-label=确认]")!;
    // Nothing to focus inside: the dialog itself has the focus, and keeps it.
    expect(document.activeElement).toBe(confirm);
    expect(press("Tab")).toBe(true);
    expect(document.activeElement).toBe(confirm);
    expect([...document.querySelectorAll("[aria-label=对话框] > button")].every((b) => b.closest("[inert]"))).toBe(true);

    expect(press("Escape")).toBe(true);
    expect(document.querySelector("[aria-label=确认]")).toBeNull();
    expect(focused()).toBe("删除");
    // The first dialog is live again, the page behind still inert.
    expect(document.querySelector("[aria-label=对话框] [inert]")).toBeNull();
    expect(document.querySelector("input")!.closest("[inert]")).not.toBeNull();
    expect(press("Tab")).toBe(true);
    expect(focused()).toBe("关闭");
  });

  it("a non-modal popover takes the focus and gives it back, and Tab keeps going round the modal dialog under it", () => {
    const { press, click, focused } = setUp();
    click("打开");
    click("详情");
    expect(focused()).toBe("收起");
    expect(document.querySelector("[aria-label=对话框] [inert]")).toBeNull();
    // The popover is the last thing in the dialog: Tab from it goes round to the dialog's first control.
    expect(press("Tab")).toBe(true);
    expect(focused()).toBe("关闭");
    click("收起");
    expect(press("Escape")).toBe(true);
    expect(document.querySelector("[aria-label=详情]")).toBeNull();
    expect(focused()).toBe("详情");
  });

  it("an opener that went away while the dialog was open is left alone", () => {
    const { stack, click } = setUp();
    click("打开");
    const opener = [...document.querySelectorAll("button")].find((b) => b.textContent === "打开")!;
    opener.remove();
    act(() => {
      stack.handleKey({ key: "Escape" });
    });
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(document.activeElement).toBe(document.body);
  });
});

describe("what Tab visits", () => {
  it.each([
    ["a disabled button", "<button disabled>x</button>"],
    ["a hidden input", '<input type="hidden" />'],
    ["an element taken out of the order", '<button tabindex="-1">x</button>'],
    ["a control inside an inert part", "<div inert><button>x</button></div>"],
    ["a control inside a hidden part", "<div hidden><input /></div>"],
    ["a link without an address", "<a>x</a>"],
  ])("skips %s", (_name, html) => {
    const root = document.createElement("div");
    root.innerHTML = `<button id="first">a</button>${html}<textarea id="last"></textarea>`;
    expect(tabbables(root).map((e) => e.id)).toEqual(["first", "last"]);
  });

  it("takes a scrolling region made focusable, a link and a select in document order", () => {
    const root = document.createElement("div");
    root.innerHTML = '<div id="region" tabindex="0"><a id="link" href="#x">x</a></div><select id="pick"></select>';
    expect(tabbables(root).map((e) => e.id)).toEqual(["region", "link", "pick"]);
  });
});
