import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { ImagePreviewDialog } from "./ImagePreviewDialog";
import type { PreviewList } from "./preview";

afterEach(cleanup);

const items = ["一", "二", "三"].map((t, i) => ({ id: `s${i}`, title: `结果${t}`, uri: `asset://localhost/${i}.png` }));

function Harness({ start, onClose }: { start: PreviewList; onClose: () => void }) {
  const [preview, setPreview] = useState(start);
  return <ImagePreviewDialog preview={preview} label="营销生图预览" onChange={setPreview} onClose={onClose} />;
}

const shown = () => screen.getByRole("dialog", { name: "营销生图预览" }).querySelector("img")?.getAttribute("alt");

it("steps with the arrow keys and buttons, wrapping, and closes with Escape", () => {
  const onClose = vi.fn();
  render(<Harness start={{ items, index: 0 }} onClose={onClose} />);
  fireEvent.keyDown(window, { key: "ArrowLeft" });
  expect(shown()).toBe("结果三");
  fireEvent.click(screen.getByTitle("下一张"));
  expect(shown()).toBe("结果一");
  fireEvent.keyDown(window, { key: "ArrowRight" });
  expect(shown()).toBe("结果二");
  fireEvent.keyDown(window, { key: "Escape" });
  expect(onClose).toHaveBeenCalledTimes(1);
});

it("a single picture has no stepping; the picture and the backdrop close it", () => {
  const onClose = vi.fn();
  render(<Harness start={{ items: [items[1]], index: 0 }} onClose={onClose} />);
  expect(screen.queryByTitle("上一张")).toBeNull();
  fireEvent.keyDown(window, { key: "ArrowRight" });
  expect(shown()).toBe("结果二");
  fireEvent.click(screen.getByAltText("结果二"));
  fireEvent.click(document.querySelector(".image-preview-backdrop")!);
  expect(onClose).toHaveBeenCalledTimes(2);
  fireEvent.click(screen.getByTitle("关闭预览"));
  expect(onClose).toHaveBeenCalledTimes(3);
});
