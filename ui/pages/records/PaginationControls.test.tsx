import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { pageWindow } from "./paging";
import { PaginationControls } from "./PaginationControls";

afterEach(cleanup);

function Pager({ total, onChange }: { total: number; onChange?: (page: number) => void }) {
  const [page, setPage] = useState(1);
  const w = pageWindow(page, total, 0);
  return (
    <PaginationControls
      {...w}
      onPageChange={(p) => {
        onChange?.(p);
        setPage(p);
      }}
    />
  );
}

const input = () => screen.getByLabelText("跳转页码") as HTMLInputElement;
function typeAndLeave(text: string, key?: string) {
  input().focus();
  fireEvent.change(input(), { target: { value: text } });
  if (key) fireEvent.keyDown(input(), { key });
  else fireEvent.blur(input());
}

describe("pager", () => {
  it("30 records show no pager; 31 read 1-30 / 31, then 31-31 / 31 on the last page", () => {
    const { container, rerender } = render(<Pager total={30} />);
    expect(container.innerHTML).toBe("");
    rerender(<Pager total={31} />);
    expect(screen.getByText("1-30 / 31")).toBeTruthy();
    expect((screen.getByText("首页") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("上一页") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("下一页"));
    expect(screen.getByText("31-31 / 31")).toBeTruthy();
    expect((screen.getByText("末页") as HTMLButtonElement).disabled).toBe(true);
    expect(input().value).toBe("2");
    expect(input().max).toBe("2");
  });

  it("a typed letter snaps back, 99 on 3 pages goes to 3, Escape restores", () => {
    const onChange = vi.fn();
    render(<Pager total={75} onChange={onChange} />);
    typeAndLeave("x");
    expect(input().value).toBe("1");
    expect(onChange).not.toHaveBeenCalled();

    typeAndLeave("99", "Enter");
    expect(onChange).toHaveBeenLastCalledWith(3);
    expect(input().value).toBe("3");
    expect(screen.getByText("61-75 / 75")).toBeTruthy();

    typeAndLeave("1", "Escape");
    expect(input().value).toBe("3");
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(document.activeElement).not.toBe(input());
  });

  it("the input follows a page change from outside and keeps a typed text until it is committed", () => {
    const onChange = vi.fn();
    render(<Pager total={75} onChange={onChange} />);
    fireEvent.click(screen.getByText("末页"));
    expect(input().value).toBe("3");
    fireEvent.change(input(), { target: { value: "2" } });
    expect(onChange).toHaveBeenCalledTimes(1);
    fireEvent.blur(input());
    expect(onChange).toHaveBeenLastCalledWith(2);
  });
});
