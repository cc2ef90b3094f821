// Binds a record page (recordPage.ts) to a view: one instance per mounted
// page, started on mount and disposed on unmount.
import { useEffect, useState, useSyncExternalStore } from "react";
import { createRecordPage, type RecordPage, type RecordPageDeps, type RecordPageSpec, type RecordPageState } from "./recordPage";

export function useRecordPage<T, F>(
  makeSpec: () => RecordPageSpec<T, F>,
  deps: RecordPageDeps,
  initial: { filters: F; sort: string },
): [RecordPage<T, F>, RecordPageState<T, F>] {
  const [page] = useState(() => createRecordPage(makeSpec(), deps, initial));
  const state = useSyncExternalStore(page.subscribe, page.getState);
  useEffect(() => {
    page.start();
    return () => page.dispose();
  }, [page]);
  return [page, state];
}
