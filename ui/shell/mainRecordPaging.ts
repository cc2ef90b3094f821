// Paging in more tasks, assets or logs: a query with the page's filters is
// merged into the loaded list, kept in the page's order.
import { compareZh } from "../domain/locale";
import * as bridge from "./desktopBridge";
import type { RuntimeQueryOptions } from "./hostTypes";
import { makeErrorLog, makeSlowOperationLog, mergeLogRecords, type LogRecord } from "./logs";
import { startupPageSizes, type MainModelContext, type MainState, type RecordListName } from "./mainState";
import type { AssetRecord, TaskRecord } from "./records";

function mergeById<T extends { id: string }>(incoming: T[], loaded: T[]): T[] {
  const byId = new Map(incoming.map((r) => [r.id, r]));
  const merged = loaded.map((r) => byId.get(r.id) ?? r);
  const known = new Set(loaded.map((r) => r.id));
  return [...merged, ...incoming.filter((r) => !known.has(r.id))];
}

function timeOf(r: { createdAt?: unknown }): number {
  const t = typeof r.createdAt === "string" ? Date.parse(r.createdAt) : NaN;
  return Number.isNaN(t) ? 0 : t;
}

function sortByTime<T extends { createdAt?: unknown }>(list: T[], sort?: string): T[] {
  const sorted = [...list].sort((a, b) => timeOf(b) - timeOf(a));
  return sort === "oldest" ? sorted.reverse() : sorted;
}

const activeFilter = (v: unknown) => typeof v === "string" && v !== "" && v !== "all";

export function createRecordPaging({ getState, setState, addLogs }: MainModelContext) {
  async function loadMoreRuntimeRecords(list: RecordListName, filters: RuntimeQueryOptions = {}) {
    const pageSize = list === "logs" ? startupPageSizes.logs : startupPageSizes[list];
    const limit = filters.limit ?? pageSize;
    const offset = filters.offset ?? getState()[list].length;
    setState({ loadingMore: { ...getState().loadingMore, [list]: true } });
    const start = Date.now();
    let received = 0;
    try {
      if (list === "logs") {
        const result = await bridge.queryRuntimeRecords<LogRecord>("log", {
          limit,
          offset,
          query: filters.query,
          level: filters.level,
          category: filters.category,
          sort: filters.sort,
        });
        received = result.length;
        const logs = mergeLogRecords(result, getState().logs, getState().logs.length + result.length + 50);
        const patch: Partial<MainState> = { logs };
        if (!activeFilter(filters.query) && !activeFilter(filters.level) && !activeFilter(filters.category)) {
          patch.hasMore = { ...getState().hasMore, logs: result.length >= limit };
        }
        setState(patch);
      } else if (list === "assets") {
        const result = (
          await bridge.queryRuntimeRecords<AssetRecord>("asset", {
            limit,
            offset,
            query: filters.query,
            toolId: filters.toolId,
            assetCategory: filters.assetCategory,
            createdAfter: filters.createdAfter,
            sort: filters.sort,
          })
        ).map((a) => bridge.withAssetUri(a));
        received = result.length;
        let assets = mergeById(result, getState().assets);
        assets =
          filters.sort === "title"
            ? [...assets].sort((a, b) => compareZh(String(a.title ?? ""), String(b.title ?? "")))
            : sortByTime(assets, filters.sort);
        const patch: Partial<MainState> = { assets };
        if (![filters.query, filters.toolId, filters.assetCategory, filters.createdAfter].some(activeFilter)) {
          patch.hasMore = { ...getState().hasMore, assets: result.length >= limit };
        }
        setState(patch);
      } else {
        const result = await bridge.queryRuntimeRecords<TaskRecord>("task", {
          limit,
          offset,
          query: filters.query,
          status: filters.status,
          sort: filters.sort,
        });
        received = result.length;
        let tasks = mergeById(result, getState().tasks);
        tasks =
          filters.sort === "progress"
            ? [...tasks].sort((a, b) => (Number(b.progress) || 0) - (Number(a.progress) || 0))
            : sortByTime(tasks, filters.sort);
        const patch: Partial<MainState> = { tasks };
        if (!activeFilter(filters.query) && !activeFilter(filters.status)) {
          patch.hasMore = { ...getState().hasMore, tasks: result.length >= limit };
        }
        setState(patch);
      }
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "storage",
          scope: "本地记录",
          event: "runtime.records_load_more_failed",
          message: "加载更多本地记录失败",
          source: "MainApp.loadMoreRuntimeRecords",
          metadata: { kind: list },
        }),
      ]);
    } finally {
      addLogs([
        makeSlowOperationLog({
          category: "storage",
          scope: "本地记录",
          event: "runtime.records_query_slow",
          message: "本地记录查询耗时偏高",
          durationMs: Date.now() - start,
          source: "MainApp.loadMoreRuntimeRecords",
          metadata: { kind: list, limit, offset, loadedCount: received, filters },
        }),
      ]);
      setState({ loadingMore: { ...getState().loadingMore, [list]: false } });
    }
  }

  return { loadMoreRuntimeRecords };
}
