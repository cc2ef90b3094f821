import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogRecord } from "../../shell/logs";
import type { TaskRecord } from "../../shell/records";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import type { LoadMore } from "../pageInputs";
import TasksPage from "./TasksPage";

let fake: FakeHost;
let logs: LogRecord[];

const task = (i: number, over: Partial<TaskRecord> = {}): TaskRecord => ({
  id: `task_${i}`,
  toolId: "main-image",
  toolName: "电商套图生成",
  platformId: "amazon",
  providerId: "apimart",
  prompt: "p",
  status: "succeeded",
  progress: 100,
  createdAt: new Date(Date.UTC(2026, 1, 1) - i * 1000).toISOString(),
  updatedAt: "2026-02-01T00:00:00.000Z",
  inputSummary: `输入 ${i}`,
  outputAssetIds: [],
  ...over,
});

function Harness({ initial, loadMore, updateTask }: { initial: TaskRecord[]; loadMore: LoadMore; updateTask: (id: string, p: Partial<TaskRecord>) => void }) {
  const [tasks, setTasks] = useState(initial);
  return (
    <TasksPage
      tasks={tasks}
      hasMore={false}
      loading={false}
      loadMore={loadMore}
      addLogs={(e) => logs.push(...(e as LogRecord[]))}
      updateTask={async (id, patch) => {
        updateTask(id, patch);
        setTasks((list) => list.map((t) => (t.id === id ? { ...t, ...patch } : t)));
        return { ...task(0), id, ...patch };
      }}
      exportJson={vi.fn(async () => undefined)}
    />
  );
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  fake = installFakeHost();
  logs = [];
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

describe("tasks page", () => {
  it("pages forward through the window's load, explains failures, and relocates a temporary path", async () => {
    const stored = Array.from({ length: 45 }, (_, i) => task(i));
    stored[1] = task(1, { status: "failed", errorSummary: "Invalid API Key", filePath: "browser-session:x.png", durationMs: 125_000 });
    fake.seed("task", stored);
    const loadMore = vi.fn<LoadMore>(async () => undefined);
    const updateTask = vi.fn();
    const { container } = render(<Harness initial={stored.slice(0, 30)} loadMore={loadMore} updateTask={updateTask} />);
    await settle();
    expect(screen.getByText("30 已加载 / 45 匹配")).toBeTruthy();
    const failed = container.querySelector('[data-task-id="task_1"]') as HTMLElement;
    expect(failed.className).toBe("task-record-card failed");
    expect(within(failed).getByText("失败原因：Invalid API Key · 需处理")).toBeTruthy();
    expect(within(failed).getByText("建议：检查 API Key 是否正确、是否过期，保存后重新提交任务。")).toBeTruthy();
    expect(within(failed).getByText("耗时：2m 5s")).toBeTruthy();
    expect(within(failed).getByText("临时路径")).toBeTruthy();

    fake.handle("select_local_file", () => "/home/u/x.png");
    fireEvent.click(within(failed).getByTitle("文件缺失或临时路径，重新定位"));
    await settle();
    expect(fake.callsOf("file_exists")).toHaveLength(0);
    expect(updateTask).toHaveBeenCalledWith("task_1", expect.objectContaining({ filePath: "/home/u/x.png" }));
    expect(within(container.querySelector('[data-task-id="task_1"]') as HTMLElement).getByText("本地文件")).toBeTruthy();

    fireEvent.click(screen.getByText("下一页"));
    await settle();
    expect(loadMore).toHaveBeenCalledWith("tasks", { query: "", status: "all", sort: "newest", offset: 30, limit: 30 });
    expect(screen.getByText("31-45 / 45")).toBeTruthy();
    expect(container.querySelectorAll(".task-record-card")).toHaveLength(15);
  });

  it("the status filter narrows the list and the count", async () => {
    fake.seed("task", [task(1), task(2, { status: "failed" }), task(3, { status: "running", progress: 40 })]);
    const { container } = render(<Harness initial={[task(1), task(2, { status: "failed" }), task(3, { status: "running", progress: 40 })]} loadMore={vi.fn()} updateTask={vi.fn()} />);
    await settle();
    fireEvent.click(within(screen.getByRole("group", { name: "任务状态筛选" })).getByText("失败"));
    await settle();
    expect([...container.querySelectorAll(".task-record-card")].map((c) => c.getAttribute("data-task-id"))).toEqual(["task_2"]);
    expect(screen.getByText("1 已加载 / 1 匹配")).toBeTruthy();
    expect(fake.callsOf("count_runtime_records").at(-1)!.args).toEqual({ options: { kind: "task", query: "", status: "failed" } });
  });
});
