import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LogRecord } from "../../shell/logs";
import type { HomePageInputs } from "../pageInputs";
import type { CalendarLoadResult } from "./calendarEvents";
import { loadMarketingCalendarEvents } from "./calendarEvents";
import { HomeCalendarPage } from "./HomePage";
import { createMarketingCalendarEvents } from "./marketingCalendar";
import type { MarketingCalendarEvent } from "./marketingCalendarTypes";
import { reminderStorageKey, type CalendarReminder } from "./reminders";

afterEach(cleanup);

const now = new Date(2026, 5, 18, 10, 0);

function memoryStorage(initial?: unknown[]) {
  const data = new Map<string, string>();
  if (initial) data.set(reminderStorageKey, JSON.stringify(initial));
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
}

const stored = (storage: ReturnType<typeof memoryStorage>) => JSON.parse(storage.data.get(reminderStorageKey) ?? "null") as CalendarReminder[];

function reminder(id: string, date: string, extra: Partial<CalendarReminder> = {}): CalendarReminder {
  return { id, title: `提醒 ${id}`, date, note: "", platformId: "all", status: "open", createdAt: "2026-06-01T00:00:00.000Z", ...extra };
}

function calendarEvent(day: number, title: string): MarketingCalendarEvent {
  return {
    dateType: "platform",
    confidence: "confirmed",
    sourceLabel: "测试来源",
    year: 2026,
    month: 6,
    day,
    label: `标签 ${title}`,
    title,
    market: "美国",
    platform: "Amazon",
    platformIds: ["amazon"],
    tone: "blue",
    stage: "节日营销",
    detail: `${title} 的建议`,
    preparation: ["一", "二", "三"],
    suggestedTools: ["本地画廊", "任务记录"],
  };
}

function setup(options: { loadEvents?: () => Promise<CalendarLoadResult>; storage?: ReturnType<typeof memoryStorage>; inputs?: Partial<HomePageInputs> } = {}) {
  const addLogs = vi.fn<(entries: Array<Partial<LogRecord>>) => void>();
  const navigate = vi.fn();
  const storage = options.storage ?? memoryStorage();
  const view = render(
    <HomeCalendarPage
      runningTaskCount={0}
      assetCount={0}
      keyState={{ kind: "missing" }}
      desktopAppVersion="1.0.6"
      enabledToolCount={5}
      navigate={navigate}
      addLogs={addLogs}
      loadEvents={options.loadEvents ?? (() => Promise.resolve({ events: [] }))}
      storage={storage}
      now={now}
      {...options.inputs}
    />,
  );
  return { ...view, addLogs, navigate, storage };
}

const cell = (container: HTMLElement, day: number) => container.querySelector<HTMLElement>(`.calendar-day[data-day="${day}"]`)!;
const settle = () => act(async () => {});

describe("home page", () => {
  it("a failed event load logs once, leaves the calendar empty, and reminders still work", async () => {
    const { container, addLogs, storage } = setup({
      loadEvents: () => loadMarketingCalendarEvents(() => Promise.reject(new Error("chunk missing"))),
    });
    await settle();
    expect(addLogs).toHaveBeenCalledTimes(1);
    expect(addLogs.mock.calls[0][0]).toEqual([
      expect.objectContaining({
        level: "error",
        category: "app",
        scope: "首页营销日历",
        event: "home.marketing_calendar_load_failed",
        message: "加载首页营销日历失败",
        source: "HomePage.loadMarketingCalendar",
        detail: "chunk missing",
      }),
    ]);
    expect(container.querySelector(".calendar-count")?.textContent).toBe("当前视图 0 个节点，点击标签查看节日详情");
    expect(container.querySelectorAll(".calendar-event")).toHaveLength(0);

    fireEvent.click(within(cell(container, 9)).getByRole("button", { name: /^9/ }));
    const dialog = screen.getByRole("dialog", { name: "2026-06-09 当天事项" });
    const add = within(dialog).getByRole("button", { name: "添加" });
    expect(add).toHaveProperty("disabled", true);
    fireEvent.change(within(dialog).getByPlaceholderText("例如：618 前完成主图"), { target: { value: "  上新主图  " } });
    fireEvent.change(within(dialog).getByTitle("提醒关联平台"), { target: { value: "shopee" } });
    fireEvent.change(within(dialog).getByPlaceholderText("备注，可选"), { target: { value: "白底图" } });
    fireEvent.click(add);

    expect(within(cell(container, 9)).getByTitle("白底图").textContent).toBe("上新主图");
    expect(within(dialog).getByText("上新主图")).toBeTruthy();
    expect(within(dialog).getByPlaceholderText("例如：618 前完成主图")).toHaveProperty("value", "");
    expect(within(dialog).getByTitle("提醒关联平台")).toHaveProperty("value", "shopee");
    expect(stored(storage)).toEqual([
      expect.objectContaining({ title: "上新主图", note: "白底图", date: "2026-06-09", platformId: "shopee", status: "open" }),
    ]);

    fireEvent.click(within(dialog).getByTitle("标记完成"));
    expect(stored(storage)[0].status).toBe("done");
    expect(cell(container, 9).querySelector(".calendar-reminder.done")).toBeTruthy();
    fireEvent.click(within(dialog).getByTitle("删除提醒"));
    expect(stored(storage)).toEqual([]);
    expect(within(dialog).getByText("当天暂无事项。")).toBeTruthy();
    // A click inside the dialog keeps it; one on the backdrop closes it.
    fireEvent.click(dialog);
    expect(screen.queryByRole("dialog")).toBe(dialog);
    fireEvent.click(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(addLogs).toHaveBeenCalledTimes(1);
  });

  it("a load that ends after the page has gone is dropped", async () => {
    let fail: (reason: unknown) => void = () => undefined;
    const pending = new Promise<never>((_, reject) => (fail = reject));
    const { container, addLogs, unmount } = setup({ loadEvents: () => loadMarketingCalendarEvents(() => pending) });
    expect(container.querySelector(".calendar-count")?.textContent).toBe("正在加载营销日历...");
    expect(container.textContent).toContain("营销日历数据加载中。");
    unmount();
    fail(new Error("late"));
    await settle();
    expect(addLogs).not.toHaveBeenCalled();
  });

  it("a day with three events and two reminders shows two event chips, one reminder chip and +2", async () => {
    const events = [calendarEvent(12, "甲"), calendarEvent(12, "乙"), calendarEvent(12, "丙"), calendarEvent(13, "丁")];
    const storage = memoryStorage([reminder("r1", "2026-06-12", { note: "备注一" }), reminder("r2", "2026-06-12")]);
    const { container } = setup({ loadEvents: () => Promise.resolve({ events }), storage });
    await settle();
    const day = cell(container, 12);
    expect([...day.querySelectorAll(".calendar-event")].map((c) => [c.textContent, c.className, c.getAttribute("title")])).toEqual([
      ["标签 甲", "calendar-event blue", "Amazon · 节日营销"],
      ["标签 乙", "calendar-event blue", "Amazon · 节日营销"],
    ]);
    expect([...day.querySelectorAll(".calendar-reminder")].map((c) => [c.textContent, c.getAttribute("title")])).toEqual([["提醒 r1", "备注一"]]);
    expect(day.querySelector(".calendar-more")?.textContent).toBe("+2");
    expect(day.title).toBe("3 个营销节点 · 2 个提醒");
    expect(cell(container, 14).title).toBe("当日暂无重点节点");
    expect(container.querySelector(".calendar-count")?.textContent).toBe("当前视图 4 个节点，点击标签查看节日详情");

    // The day list shows four of the five items until expanded.
    fireEvent.click(within(day).getByText("标签 甲")); // selects day 12 through the popover
    const list = container.querySelector<HTMLElement>(".calendar-day-detail-panel")!;
    expect(list.querySelector(".calendar-day-detail-head")?.textContent).toBe("2026-06-123 个营销节点 · 2 个本地提醒");
    expect(list.querySelectorAll(".calendar-summary-item")).toHaveLength(4);
    fireEvent.click(within(list).getByText("显示全部"));
    expect(list.querySelectorAll(".calendar-summary-item")).toHaveLength(5);
    expect(within(list).getByText("收起")).toBeTruthy();
  });

  it("an event chip opens its detail popover and a second click closes it", async () => {
    const events = createMarketingCalendarEvents(["amazon", "shopee", "lazada"]);
    const { container } = setup({ loadEvents: () => Promise.resolve({ events }) });
    await settle();
    fireEvent.click(within(cell(container, 19)).getByText("CN 端午"));
    const popover = screen.getByRole("dialog", { name: "端午节 / Dragon Boat Festival 详情" });
    expect(popover.querySelector(".event-stage")?.className).toBe("event-stage green");
    expect(popover.textContent).toContain("中国 / 东南亚华人市场 · 淘宝/天猫 / 京东 / 拼多多 / Shopee / Lazada · 6/19 · 农历五月初五");
    expect([...popover.querySelectorAll(".event-platform-tags span")].map((t) => t.textContent)).toEqual([
      "淘宝/天猫", "京东", "拼多多", "抖音电商", "快手电商", "小红书", "Shopee", "Lazada",
    ]);
    expect([...popover.querySelectorAll("dt")].map((t) => t.textContent)).toEqual([
      "节点分类", "农历日期", "日期口径", "推荐商品", "素材建议", "准备事项", "建议使用",
    ]);
    expect(popover.textContent).toContain("固定日期 · 确认日期 · 中国及国际公开节日资料");
    expect(cell(container, 19).className).toContain("selected");
    fireEvent.click(within(cell(container, 19)).getByText("CN 端午"));
    expect(screen.queryByRole("dialog", { name: "端午节 / Dragon Boat Festival 详情" })).toBeNull();
    // Opened from the day dialog, the details show inside the dialog, above its backdrop.
    fireEvent.click(within(cell(container, 19)).getByRole("button", { name: /^19/ }));
    const dialog = screen.getByRole("dialog", { name: "2026-06-19 当天事项" });
    fireEvent.click(within(dialog).getByText("CN 端午"));
    expect(within(dialog).getByRole("dialog", { name: "端午节 / Dragon Boat Festival 详情" })).toBeTruthy();
    expect(screen.getAllByRole("dialog", { name: "端午节 / Dragon Boat Festival 详情" })).toHaveLength(1);
    fireEvent.click(within(dialog).getByTitle("关闭当天事项"));
    fireEvent.click(within(cell(container, 19)).getByText("CN 端午"));
    // The filter hides what the platform does not have and closes the popover.
    fireEvent.click(within(cell(container, 19)).getByText("US Juneteenth"));
    fireEvent.change(screen.getByTitle("筛选平台选品日历"), { target: { value: "shopee" } });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(within(cell(container, 19)).queryByText("US Juneteenth")).toBeNull();
    expect(within(cell(container, 19)).getByText("CN 端午")).toBeTruthy();
  });

  it("moves between months with the right leading cells and lunar names", async () => {
    const { container } = setup();
    await settle();
    const heading = () => container.querySelector("h2")?.textContent;
    expect(heading()).toBe("2026 年 6 月 电商营销日历");
    expect(container.querySelectorAll(".calendar-day.muted")).toHaveLength(0);
    expect(cell(container, 18).className).toBe("calendar-day today selected");
    expect(cell(container, 19).querySelector(".calendar-lunar")?.textContent).toBe("五月初五");
    for (let i = 0; i < 3; i += 1) fireEvent.click(screen.getByText("上个月"));
    expect(heading()).toBe("2026 年 3 月 电商营销日历");
    expect(container.querySelectorAll(".calendar-day.muted")).toHaveLength(6);
    expect(cell(container, 1).className).toBe("calendar-day selected");
    expect(cell(container, 20).querySelector(".calendar-lunar")?.textContent).toBe("二月初二");
    fireEvent.click(screen.getByText("本月"));
    expect(heading()).toBe("2026 年 6 月 电商营销日历");
    expect(cell(container, 18).className).toBe("calendar-day today selected");
  });

  it("cleans broken stored reminders out of storage right after mount", async () => {
    const storage = memoryStorage([reminder("ok", "2026-06-02"), reminder("p", "2026-06-02", { status: "pending" as never })]);
    setup({ storage });
    await settle();
    expect(stored(storage).map((r) => r.id)).toEqual(["ok"]);
  });

  it.each([
    [{ keyState: { kind: "ready" }, assetCount: 7, runningTaskCount: 0, enabledToolCount: 5 }, ["Provider Key：已就绪", "green", "settings"], ["任务队列：0 个运行中", "green", "tasks"]],
    [{ keyState: { kind: "missing" }, assetCount: 0, runningTaskCount: 2, enabledToolCount: 5 }, ["Provider Key：待配置", "yellow", "settings"], ["任务队列：2 个运行中", "yellow", "tasks"]],
    // A stored key that cannot be read is not "待配置": the tile names it and carries the cause.
    [
      { keyState: { kind: "unreadable", cause: "已保存的 API Key 无法读取：系统钥匙串已锁定或没有响应。" }, assetCount: 0, runningTaskCount: 0, enabledToolCount: 5 },
      ["已保存的 API Key 无法读取：系统钥匙串已锁定或没有响应。", "red", "settings"],
      ["任务队列：0 个运行中", "green", "tasks"],
    ],
  ] as Array<[Partial<HomePageInputs> & { assetCount: number }, string[], string[]]>)("status tiles read their inputs and lead to their pages (%o)", async (inputs, keyTile, taskTile) => {
    const { container, navigate } = setup({ inputs });
    await settle();
    const tiles = [...container.querySelectorAll<HTMLButtonElement>(".home-status-row .readiness-item.action")];
    const seen = tiles.map((tile) => {
      tile.click();
      return [tile.title, tile.querySelector(".system-dot")!.className.replace("system-dot ", ""), navigate.mock.lastCall?.[0]];
    });
    expect(seen).toEqual([
      keyTile,
      [`本地存储：${inputs.assetCount} 个素材`, "green", "gallery"],
      taskTile,
      ["已启用工具：5 个", "blue", "tools"],
    ]);
  });
});
