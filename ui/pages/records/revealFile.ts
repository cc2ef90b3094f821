// Showing a record's file in the file manager, shared by the gallery and the
// tasks page. Only a file the disk denies is missing; a desktop that cannot
// show an existing file is a failure to open it, said with its reason, and
// the record stays as it was.
import * as bridge from "../../shell/desktopBridge";
import { errorTextForSeller } from "../../shell/errors";

export type RevealOutcome =
  | { kind: "revealed" }
  | { kind: "missing" }
  | { kind: "check-failed"; error: unknown }
  | { kind: "reveal-failed"; error: unknown }
  /** The host answered that nothing showed the path (no reason given). */
  | { kind: "refused" };

/** What opening a record's file did: the record is to be marked missing, or the seller is told why it did not open. */
export interface OpenOutcome {
  missing: boolean;
  notice: string | null;
}

export async function revealExistingFile(path: string): Promise<RevealOutcome> {
  try {
    if (!(await bridge.localFileExists(path))) return { kind: "missing" };
  } catch (error) {
    return { kind: "check-failed", error };
  }
  try {
    return (await bridge.revealPath(path)) ? { kind: "revealed" } : { kind: "refused" };
  } catch (error) {
    return { kind: "reveal-failed", error };
  }
}

/** What the page shows after an open: nothing when it worked or the file is missing (the card says so). */
export function revealFailureNotice(outcome: RevealOutcome): string | null {
  switch (outcome.kind) {
    case "check-failed":
    case "reveal-failed":
      return `无法打开文件位置：${errorTextForSeller(outcome.error, "系统文件管理器没有响应。")}`;
    case "refused":
      return "无法打开文件位置：系统文件管理器没有打开该位置。";
    default:
      return null;
  }
}
