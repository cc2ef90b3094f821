// A tool window's notice while the local database cannot be written: the same
// cause as the main window's notice, and what becomes of the records made here.
import type { StorageProblem } from "./storageProblem";
import { toolWindowHeldNote } from "./storageProblem";

export function ToolStorageNotice({ problem }: { problem: StorageProblem }) {
  return (
    <section className="tool-storage-notice" role="alert" aria-labelledby="tool-storage-notice-title">
      <h2 id="tool-storage-notice-title">{problem.title}</h2>
      <p className="tool-storage-notice-cause">原因：{problem.cause}</p>
      <p>{toolWindowHeldNote}</p>
    </section>
  );
}
