// An in-memory host implementing the page ↔ host contract (docs/host-interface.md)
// for interface tests: commands, errors as rejected strings, events, addresses.
import type { HostEvent, QavoHost } from "../hostTypes";

export interface FakeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Handler = (args: Record<string, unknown>) => unknown;

const recordKinds = ["log", "task", "asset", "toolRun", "roiHistory"] as const;

export interface FakeHost extends QavoHost {
  calls: FakeCall[];
  emitted: Array<{ event: string; payload: unknown }>;
  records: Record<string, Map<string, unknown>>;
  shellState: Record<string, unknown> | null;
  keys: Map<string, string>;
  storageInfo: Record<string, unknown>;
  /** Replace a command's behaviour; throw a string to reply an error. */
  handle(command: string, handler: Handler): void;
  /** Reply an error text once for the next call of this command. */
  failNext(command: string, text: string): void;
  refuseEmits(text?: string): void;
  callsOf(command: string): FakeCall[];
  seed(kind: string, payloads: unknown[]): void;
  uninstall(): void;
}

export function makeStorageInfo(workspace = "/data/app"): Record<string, unknown> {
  return {
    appDataDir: "/data/app",
    workspaceDir: workspace,
    usingCustomWorkspace: workspace !== "/data/app",
    databasePath: "/data/app/qavo-davoduz.sqlite",
    assetsDir: `${workspace}/assets`,
    uploadsDir: `${workspace}/uploads`,
    generatedDir: `${workspace}/generated`,
    videosDir: `${workspace}/videos`,
    exportsDir: `${workspace}/exports`,
    avatarsDir: `${workspace}/avatars`,
    tempDir: `${workspace}/temp`,
    logsDir: `${workspace}/logs`,
  };
}

function newest(a: unknown, b: unknown): number {
  const t = (r: unknown) => {
    const rec = r as Record<string, unknown>;
    const raw = (rec.createdAt ?? rec.updatedAt) as string | undefined;
    const v = raw ? Date.parse(raw) : 0;
    return Number.isNaN(v) ? 0 : v;
  };
  return t(b) - t(a);
}

export function createFakeHost(): FakeHost {
  const calls: FakeCall[] = [];
  const emitted: Array<{ event: string; payload: unknown }> = [];
  const records: Record<string, Map<string, unknown>> = {};
  for (const k of recordKinds) records[k] = new Map();
  const keys = new Map<string, string>();
  const overrides = new Map<string, Handler>();
  const failures = new Map<string, string[]>();
  const listeners = new Map<number, { event: string; handler: (e: HostEvent) => void }>();
  let nextListener = 1;
  let emitRefusal: string | null = null;

  const checkKind = (kind: unknown) => {
    if (typeof kind !== "string" || !(kind in records)) throw "未知运行时记录类型。";
    return records[kind];
  };

  const commands: Record<string, Handler> = {
    init_app_storage: () => true,
    load_state: () => ({
      tasks: [...records.task.values()].sort(newest),
      assets: [...records.asset.values()].sort(newest),
      logs: [...records.log.values()].sort(newest),
      toolRuns: [...records.toolRun.values()].sort(newest),
      roiHistory: [...records.roiHistory.values()].sort(newest),
      providers: (fake.shellState?.providers as unknown[]) ?? [],
      keyPresence: (fake.shellState?.keyPresence as unknown) ?? {},
      preferences: (fake.shellState?.preferences as unknown) ?? null,
    }),
    save_state: (args) => {
      const state = args.state as Record<string, unknown>;
      for (const log of (state.logs as Array<{ id?: string }>) ?? []) if (log.id) records.log.set(log.id, log);
      fake.shellState = { ...state, tasks: [], assets: [], logs: [], toolRuns: [], roiHistory: [] };
      return true;
    },
    load_tool_window_bootstrap_state: () => ({
      providers: (fake.shellState?.providers as unknown[]) ?? [],
      keyPresence: (fake.shellState?.keyPresence as unknown) ?? {},
      preferences: (fake.shellState?.preferences as unknown) ?? {},
      storageInfo: fake.storageInfo,
    }),
    upsert_runtime_record: (args) => {
      const table = checkKind(args.kind);
      const id = (args.payload as { id?: unknown } | null)?.id;
      if (typeof id !== "string" || id.trim() === "") throw "运行时记录缺少 id。";
      table.set(id.trim(), args.payload);
      return true;
    },
    delete_runtime_record: (args) => {
      checkKind(args.kind).delete(String(args.id));
      return true;
    },
    clear_runtime_records: (args) => {
      checkKind(args.kind).clear();
      return true;
    },
    append_runtime_logs: (args) => {
      for (const e of (args.entries as Array<{ id?: unknown }>) ?? []) {
        if (typeof e?.id === "string" && e.id !== "") records.log.set(e.id, e);
      }
      return true;
    },
    query_runtime_records: (args) => {
      const options = args.options as Record<string, unknown>;
      const list = [...checkKind(options.kind).values()].sort(newest);
      if (options.sort === "oldest") list.reverse();
      const offset = typeof options.offset === "number" ? options.offset : 0;
      const limitRaw = typeof options.limit === "number" ? options.limit : 100;
      const limit = Math.min(500, Math.max(1, limitRaw));
      return list.slice(offset, offset + limit);
    },
    count_runtime_records: (args) => checkKind((args.options as Record<string, unknown>).kind).size,
    prune_runtime_logs: () => ({ deletedLogs: 0, remainingLogs: records.log.size }),
    rebuild_log_fts: () => ({
      available: true,
      ready: true,
      tokenizer: "trigram",
      indexedRows: records.log.size,
      logRows: records.log.size,
      fallbackReason: null,
    }),
    run_storage_cleanup: () => ({
      deletedLogs: 0,
      deletedTasks: 0,
      deletedAssets: 0,
      deletedToolRuns: 0,
      deletedTempFiles: 0,
      deletedUploadFiles: 0,
      deletedVideoFiles: 0,
      deletedExportFiles: 0,
      deletedLogFiles: 0,
      deletedBytes: 0,
      errors: [],
    }),
    get_app_storage_info: (args) =>
      typeof args.workspaceDir === "string" ? makeStorageInfo(args.workspaceDir) : fake.storageInfo,
    get_storage_usage: () => ({ totalBytes: 0, fileCount: 0, errors: [] }),
    get_runtime_diagnostics: () => ({
      os: "linux",
      arch: "x86_64",
      appVersion: "1.0.6",
      webView2Runtime: { installed: true, version: "2.0", source: "webkitgtk", error: null },
      appDataDir: "/data/app",
      workspaceDir: "/data/app",
      databasePath: "/data/app/qavo-davoduz.sqlite",
      directoriesWritable: { assets: true },
      sqliteReady: true,
      logFts: { available: true, ready: true, tokenizer: "trigram", indexedRows: 0, logRows: 0, fallbackReason: null },
      keyringReady: true,
      keyringInitialized: true,
      keyringWritable: true,
      keyringReadable: true,
      keyringDeletable: true,
      pathContainsUnicode: false,
      pathContainsSpaces: false,
      errors: [],
    }),
    select_workspace_dir: () => null,
    migrate_workspace_files: (args) => ({
      sourceWorkspaceDir: args.sourceWorkspaceDir,
      targetWorkspaceDir: args.targetWorkspaceDir,
      copiedFiles: 0,
      skippedFiles: 0,
      failedFiles: 0,
      copiedBytes: 0,
      errors: [],
    }),
    save_provider_key: (args) => {
      keys.set(String(args.keyRef), String(args.apiKey));
      return true;
    },
    get_provider_key: (args) => {
      const key = keys.get(String(args.keyRef));
      if (key === undefined) throw "No matching entry found in secure storage";
      return key;
    },
    has_provider_key: (args) => keys.has(String(args.keyRef)),
    clear_provider_key: (args) => {
      keys.delete(String(args.keyRef));
      return true;
    },
    provider_request: () => ({ status: 200, body: "{}", headers: { "content-type": "application/json" } }),
    provider_upload_image: () => ({ status: 200, body: "{}", headers: {} }),
    provider_upload_image_from_path: () => ({ status: 200, body: "{}", headers: {} }),
    download_remote_asset: (args) => ({
      filePath: `/data/app/assets/${args.subdir}/${args.defaultFilename}`,
      bytes: 3,
      contentType: "image/png",
    }),
    save_binary_asset: (args) => ({
      filePath: `/data/app/assets/${args.subdir}/${args.defaultFilename}`,
      bytes: (args.bytes as ArrayLike<number>).length,
      contentType: args.contentType,
    }),
    select_local_file: () => null,
    select_local_dir: () => null,
    save_data_url_dialog: (args) => `/home/user/${args.defaultFilename}.${args.extension}`,
    find_files_by_names: () => ({}),
    reveal_path: () => true,
    file_exists: () => true,
    delete_local_file: () => true,
    open_external_url: () => true,
    open_tool_window: () => true,
    list_open_tool_windows: () => [],
    close_tool_windows: () => true,
    close_current_window: () => true,
  };

  const fake: FakeHost = {
    calls,
    emitted,
    records,
    shellState: null,
    keys,
    storageInfo: makeStorageInfo(),
    async invoke(command, args) {
      calls.push({ command, args });
      await Promise.resolve();
      const queued = failures.get(command);
      if (queued && queued.length > 0) throw queued.shift();
      const handler = overrides.get(command) ?? commands[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args ?? {});
    },
    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
    async emit(event, payload) {
      if (emitRefusal !== null) throw emitRefusal;
      emitted.push({ event, payload });
      const copy = JSON.parse(JSON.stringify(payload ?? null));
      for (const [id, l] of [...listeners]) {
        if (l.event === event) queueMicrotask(() => listeners.has(id) && l.handler({ event, id, payload: copy }));
      }
    },
    async listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return () => {
        listeners.delete(id);
      };
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    handle(command, handler) {
      overrides.set(command, handler);
    },
    failNext(command, text) {
      const q = failures.get(command) ?? [];
      q.push(text);
      failures.set(command, q);
    },
    refuseEmits(text = "Command plugin:event|emit not allowed by ACL: event.emit not allowed") {
      emitRefusal = text;
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command);
    },
    seed(kind, payloads) {
      for (const p of payloads) records[kind].set((p as { id: string }).id, p);
    },
    uninstall() {
      if ((window as Window).__QAVO_HOST__ === fake) delete (window as Window).__QAVO_HOST__;
    },
  };
  return fake;
}

export function installFakeHost(): FakeHost {
  const fake = createFakeHost();
  (window as Window).__QAVO_HOST__ = fake;
  return fake;
}
