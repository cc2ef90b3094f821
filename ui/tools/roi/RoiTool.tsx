// The profit and ROI calculator as a tool: one store per mounted tool, the
// view rendered from its state.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { ToolRuntimeContext } from "../../shell/toolContext";
import { RoiCalculatorStore } from "./calculatorStore";
import { RoiReader } from "./RoiAiCard";
import { RoiHistoryPanel } from "./RoiHistoryPanel";
import { RoiMultiPanel } from "./RoiMultiPanel";
import { RoiSinglePanel } from "./RoiSinglePanel";
import { RoiToolbar } from "./RoiToolbar";
import { createRoiServices } from "./roiServices";
import type { RoiServices } from "./services";

export function RoiCalculator({ store }: { store: RoiCalculatorStore }) {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return (
    <div className="roi-workbench">
      <RoiToolbar store={store} state={state} />
      {state.mode === "multi" ? <RoiMultiPanel store={store} state={state} /> : <RoiSinglePanel store={store} state={state} />}
      <RoiHistoryPanel store={store} state={state} />
      {state.readerOpen && <RoiReader store={store} state={state} />}
    </div>
  );
}

export function RoiTool({ context, services }: { context: ToolRuntimeContext; services?: RoiServices }) {
  const [store] = useState(() => new RoiCalculatorStore(context, services ?? createRoiServices()));
  // The render reads the newest context; a platform or provider change is applied after it.
  store.context = context;
  useEffect(() => store.syncContext(), [store, context]);
  useEffect(() => () => store.dispose(), [store]);
  return <RoiCalculator store={store} />;
}
