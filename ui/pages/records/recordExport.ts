// JSON exports of the record pages: every matching record read from the
// database in batches of 500, or the log page's current view, written
// through the save dialog and logged.
import * as bridge from "../../shell/desktopBridge";
import type { RuntimeQueryOptions } from "../../shell/hostTypes";
import { makeErrorLog, makeLog, shortenPathForDisplay } from "../../shell/logs";
import type { RuntimeRecordKind } from "../../shell/records";
import type { AddLogs, ExportJson } from "../pageInputs";
import { fileTimeStamp } from "./paging";

export const exportBatchSize = 500;

/** Reads every matching record: batches of 500 until an empty or short batch, or the count. */
export async function readAllMatching(
  kind: RuntimeRecordKind,
  options: RuntimeQueryOptions,
  count: number | null,
  query: (kind: RuntimeRecordKind, options: RuntimeQueryOptions) => Promise<unknown[]> = (k, o) => bridge.queryRuntimeRecords(k, o),
): Promise<unknown[]> {
  const all: unknown[] = [];
  for (let offset = 0; count === null || offset < count; offset += exportBatchSize) {
    const batch = await query(kind, { ...options, offset, limit: exportBatchSize });
    const list = Array.isArray(batch) ? batch : [];
    all.push(...list);
    if (list.length < exportBatchSize) break;
  }
  return all;
}

export interface ExportCounts {
  /** e.g. "Asset": the header fields become totalAssetCount, filteredAssetCount... */
  noun: "Asset" | "Task" | "Log";
  listKey: "assets" | "tasks" | "logs";
  exportScope: "all_matching" | "loaded_view";
  filters: Record<string, unknown>;
  total: number;
  filtered: number;
  databaseMatchCount: number | null;
}

/** The export file with its header fields in their fixed order. */
export function buildExportFile(counts: ExportCounts, records: unknown[], exportedAt: string): Record<string, unknown> {
  const file: Record<string, unknown> = {
    exportedAt,
    exportScope: counts.exportScope,
    filters: counts.filters,
    [`total${counts.noun}Count`]: counts.total,
    [`filtered${counts.noun}Count`]: counts.filtered,
  };
  if (counts.databaseMatchCount !== null) file.databaseMatchCount = counts.databaseMatchCount;
  file[`exported${counts.noun}Count`] = records.length;
  file[counts.listKey] = records;
  return file;
}

export interface ExportLogTexts {
  scope: string;
  savedEvent: string;
  savedMessage: string;
  cancelledEvent: string;
  cancelledMessage: string;
  failedEvent: string;
  failedMessage: string;
  failedSource: string;
}

export function exportFileName(prefix: string, now: Date): string {
  return `${prefix}-${fileTimeStamp(now)}.json`;
}

export interface RunExportInput {
  /** Collects the records (reads the database, or takes the current view). */
  collect(): Promise<unknown[]>;
  counts: ExportCounts;
  /** File name prefix, e.g. "qavo-gallery-all". */
  filePrefix: string;
  description: string;
  texts: ExportLogTexts;
  exportJson: ExportJson;
  addLogs: AddLogs;
  now?: () => Date;
}

/** Collects, writes and logs one export; never throws. Resolves to the saved path. */
export async function runRecordExport(input: RunExportInput): Promise<string | undefined> {
  const now = input.now ?? (() => new Date());
  const { texts, counts } = input;
  try {
    const records = await input.collect();
    const at = now();
    const file = buildExportFile(counts, records, at.toISOString());
    const fileName = exportFileName(input.filePrefix, at);
    const saved = await input.exportJson(fileName, file, input.description);
    // Outside the desktop the file was downloaded: there is no path and nothing was cancelled.
    const filePath = saved ?? (bridge.isDesktopRuntime() ? undefined : fileName);
    if (filePath) {
      input.addLogs([
        makeLog({
          level: "info",
          category: "app",
          scope: texts.scope,
          event: texts.savedEvent,
          message: texts.savedMessage,
          metadata: {
            filePath: shortenPathForDisplay(filePath),
            [`exported${counts.noun}Count`]: records.length,
            [`filtered${counts.noun}Count`]: counts.filtered,
            databaseMatchCount: counts.databaseMatchCount,
          },
        }),
      ]);
    } else {
      input.addLogs([
        makeLog({
          level: "warning",
          category: "app",
          scope: texts.scope,
          event: texts.cancelledEvent,
          message: texts.cancelledMessage,
          recoverable: true,
        }),
      ]);
    }
    return saved;
  } catch (error) {
    input.addLogs([
      makeErrorLog({
        error,
        category: "app",
        scope: texts.scope,
        event: texts.failedEvent,
        message: texts.failedMessage,
        source: texts.failedSource,
        metadata: { filters: counts.filters },
      }),
    ]);
    return undefined;
  }
}
