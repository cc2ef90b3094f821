// The database side of a record page: the debounced search, the count and
// page queries with their slow and failure logs, paging (forward loads
// included) and the refresh after maintenance. Kept free of React; the view
// reads its state through subscribe/getState.
import * as bridge from "../../shell/desktopBridge";
import type { RuntimeQueryOptions } from "../../shell/hostTypes";
import { createLatestRequest } from "../../shell/latest";
import { makeErrorLog, makeSlowOperationLog, type LogRecord } from "../../shell/logs";
import type { RuntimeRecordKind } from "../../shell/records";
import type { AddLogs } from "../pageInputs";
import { needsLoadAt, pageWindow, recordPageSize } from "./paging";

export const searchDebounceMs = 250;
/** Record changes arriving together (a task and its pictures) cost one count. */
export const recountDelayMs = 50;

export function makeRecordsCountFailedLog(
  error: unknown,
  kind: string,
  scope: string,
  source: string,
  metadata: Record<string, unknown> = {},
): LogRecord {
  return makeErrorLog({
    error,
    category: "storage",
    scope,
    event: "runtime.records_count_failed",
    message: "本地记录计数查询失败",
    source,
    metadata: { kind, ...metadata },
  });
}

/** What one page query was asked with; handed to the page's log builders. */
export interface PageQueryContext<F> {
  page: number;
  offset: number;
  limit: number;
  search: string;
  filters: F;
  sort: string;
  options: RuntimeQueryOptions;
}

export interface RecordPageSpec<T, F> {
  kind: RuntimeRecordKind;
  scope: string;
  /** Source label of the page, e.g. "GalleryPage". */
  source: string;
  countSlowMessage: string;
  pageSlowMessage: string;
  /** Count filters from the debounced search and the page's filters. */
  countOptions(search: string, filters: F): RuntimeQueryOptions;
  /** The page query's filters and sort (offset and limit are added). */
  pageOptions(search: string, filters: F, sort: string): RuntimeQueryOptions;
  /** Page results as the page keeps them (e.g. address refresh, visibility). */
  mapPage?(records: unknown[]): T[];
  pageFailureLog(error: unknown, context: PageQueryContext<F>): LogRecord;
  pageSlowMetadata?(context: PageQueryContext<F>, returned: number): Record<string, unknown>;
  /** Records at an offset the window has not loaded (tasks and logs page forward). */
  loadAt?(options: RuntimeQueryOptions): Promise<void>;
}

export interface RecordPageDeps {
  addLogs: AddLogs;
  count?: (kind: RuntimeRecordKind, options: RuntimeQueryOptions) => Promise<number>;
  query?: (kind: RuntimeRecordKind, options: RuntimeQueryOptions) => Promise<unknown[]>;
  now?: () => number;
}

export interface RecordPageState<T, F> {
  /** The requested page (the view clamps it to the total). */
  page: number;
  count: number | null;
  databasePage: T[] | null;
  loading: boolean;
  searchInput: string;
  search: string;
  filters: F;
  sort: string;
}

export interface RecordPage<T, F> {
  getState(): RecordPageState<T, F>;
  subscribe(listener: () => void): () => void;
  /** Runs the first count and page query. */
  start(): void;
  dispose(): void;
  typeSearch(text: string): void;
  setFilters(patch: Partial<F>): void;
  setSort(sort: string): void;
  /** How many loaded records match: part of the total and of paging forward. */
  setLoadedMatches(count: number): void;
  /**
   * The loaded records that match, as the view shows them: besides their
   * number, a record added or removed since the last call (in this window or
   * received from another) counts the database again. A change of the search
   * or the filters is not such a change: it counts on its own.
   */
  followLoadedMatches(records: ReadonlyArray<{ id: string }>): void;
  /** Counts again soon (records were removed that the loaded list may not hold). */
  recount(): void;
  /** The count once a due or running count has answered (exports name it). */
  settledCount(): Promise<number | null>;
  goToPage(page: number): Promise<void>;
  /** Back to page 1 with the count and database page forgotten, then both queries again. */
  refresh(): void;
  /** Applies a change to the records of the current database page (relocation, removal). */
  updateDatabasePage(change: (records: T[]) => T[]): void;
  /** The filters and sort of the current view, for exports and loads. */
  exportOptions(): RuntimeQueryOptions;
}

export function createRecordPage<T, F>(
  spec: RecordPageSpec<T, F>,
  deps: RecordPageDeps,
  initial: { filters: F; sort: string },
): RecordPage<T, F> {
  const count = deps.count ?? ((kind, options) => bridge.countRuntimeRecords(kind, options));
  const query = deps.query ?? ((kind, options) => bridge.queryRuntimeRecords(kind, options));
  const now = deps.now ?? (() => Date.now());
  const mapPage = spec.mapPage ?? ((records: unknown[]) => records as T[]);
  const listeners = new Set<() => void>();
  let state: RecordPageState<T, F> = {
    page: 1,
    count: null,
    databasePage: null,
    loading: false,
    searchInput: "",
    search: "",
    filters: initial.filters,
    sort: initial.sort,
  };
  let loadedMatches = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let recountTimer: ReturnType<typeof setTimeout> | null = null;
  // The count of the newest ticket while it runs.
  let countInFlight: Promise<void> | null = null;
  // The matching ids last seen, and the inputs they were filtered with.
  let followed: { records: ReadonlyArray<{ id: string }>; ids: Set<string>; search: string; filters: F } | null = null;
  // Every query takes a ticket; an answer whose ticket is no longer the
  // newest was superseded and is dropped.
  const countLatest = createLatestRequest();
  const pageLatest = createLatestRequest();
  // Paging forward waits for the window's load; any other change meanwhile wins.
  const navigation = createLatestRequest();
  let disposed = false;

  function set(patch: Partial<RecordPageState<T, F>>) {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  }

  function currentWindow() {
    return pageWindow(state.page, state.count, loadedMatches);
  }

  function runCount() {
    if (recountTimer !== null) clearTimeout(recountTimer);
    recountTimer = null;
    const ticket = countLatest.begin();
    const options = spec.countOptions(state.search, state.filters);
    const started = now();
    const answered = count(spec.kind, options).then(
      (value) => {
        if (disposed || !ticket.current) return;
        set({ count: value });
        const slow = makeSlowOperationLog({
          category: "storage",
          scope: spec.scope,
          event: "runtime.records_count_slow",
          message: spec.countSlowMessage,
          durationMs: now() - started,
          source: `${spec.source}.countRuntimeRecords`,
          metadata: { kind: spec.kind, filters: options, count: value },
        });
        if (slow) deps.addLogs([slow]);
      },
      (error: unknown) => {
        if (disposed || !ticket.current) return;
        set({ count: null });
        deps.addLogs([
          makeRecordsCountFailedLog(error, spec.kind, spec.scope, `${spec.source}.countRuntimeRecords`, { filters: options }),
        ]);
      },
    );
    const running = answered.finally(() => {
      if (countInFlight === running) countInFlight = null;
    });
    countInFlight = running;
  }

  function scheduleRecount() {
    if (disposed || recountTimer !== null) return;
    recountTimer = setTimeout(() => {
      recountTimer = null;
      if (!disposed) runCount();
    }, recountDelayMs);
  }

  function runPage() {
    const ticket = pageLatest.begin();
    const window = currentWindow();
    const base = spec.pageOptions(state.search, state.filters, state.sort);
    const options: RuntimeQueryOptions = { ...base, offset: window.start, limit: recordPageSize };
    const context: PageQueryContext<F> = {
      page: window.page,
      offset: window.start,
      limit: recordPageSize,
      search: state.search,
      filters: state.filters,
      sort: state.sort,
      options,
    };
    const started = now();
    set({ loading: true });
    query(spec.kind, options).then(
      (records) => {
        if (disposed || !ticket.current) return;
        const list = mapPage(Array.isArray(records) ? records : []);
        set({ databasePage: list, loading: false });
        const metadata = spec.pageSlowMetadata?.(context, list.length) ?? {
          kind: spec.kind,
          filters: base,
          sort: state.sort,
          page: context.page,
          offset: context.offset,
          returned: list.length,
        };
        const slow = makeSlowOperationLog({
          category: "storage",
          scope: spec.scope,
          event: "runtime.records_page_query_slow",
          message: spec.pageSlowMessage,
          durationMs: now() - started,
          source: `${spec.source}.queryRuntimeRecords`,
          metadata,
        });
        if (slow) deps.addLogs([slow]);
      },
      (error: unknown) => {
        if (disposed || !ticket.current) return;
        set({ databasePage: null, loading: false });
        deps.addLogs([spec.pageFailureLog(error, context)]);
      },
    );
  }

  function cancelDebounce() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    start() {
      disposed = false;
      runCount();
      runPage();
    },
    dispose() {
      disposed = true;
      cancelDebounce();
      if (recountTimer !== null) clearTimeout(recountTimer);
      recountTimer = null;
    },
    typeSearch(text) {
      // The page drops to 1 at once; the queries wait for the typing to pause.
      // The query in flight was for the old page: its rows must not show
      // under page 1, and those of another page are forgotten.
      pageLatest.supersede();
      navigation.supersede();
      set({ searchInput: text, page: 1, loading: false, ...(state.page !== 1 ? { databasePage: null } : {}) });
      cancelDebounce();
      timer = setTimeout(() => {
        timer = null;
        set({ search: text });
        runCount();
        runPage();
      }, searchDebounceMs);
    },
    setFilters(patch) {
      navigation.supersede();
      set({ filters: { ...state.filters, ...patch }, page: 1 });
      runCount();
      runPage();
    },
    setSort(sort) {
      if (sort === state.sort) return;
      navigation.supersede();
      set({ sort, page: 1 });
      runPage();
    },
    setLoadedMatches(n) {
      loadedMatches = n;
    },
    followLoadedMatches(records) {
      loadedMatches = records.length;
      if (followed?.records === records) return;
      const ids = new Set(records.map((r) => r.id));
      const sameInputs = followed !== null && followed.search === state.search && followed.filters === state.filters;
      const changed = sameInputs && (followed!.ids.size !== ids.size || [...ids].some((id) => !followed!.ids.has(id)));
      followed = { records, ids, search: state.search, filters: state.filters };
      if (changed) scheduleRecount();
    },
    recount: scheduleRecount,
    async settledCount() {
      if (recountTimer !== null) runCount();
      while (countInFlight !== null) await countInFlight;
      return state.count;
    },
    async goToPage(requested) {
      const target = pageWindow(requested, state.count, loadedMatches);
      if (target.page === currentWindow().page) return;
      const ticket = navigation.begin();
      if (spec.loadAt && needsLoadAt(target.start, loadedMatches, state.count)) {
        await spec.loadAt({
          ...spec.pageOptions(state.search, state.filters, state.sort),
          offset: target.start,
          limit: recordPageSize,
        });
        if (disposed || !ticket.current) return;
      }
      set({ page: target.page });
      runPage();
    },
    refresh() {
      navigation.supersede();
      set({ page: 1, count: null, databasePage: null });
      runCount();
      runPage();
    },
    updateDatabasePage(change) {
      if (state.databasePage !== null) set({ databasePage: change(state.databasePage) });
    },
    exportOptions: () => spec.pageOptions(state.search, state.filters, state.sort),
  };
}
