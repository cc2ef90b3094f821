// The image-set tool's view: one board over the tool model. Every operation
// lives in the model and the run; this file wires them to the controls.
import { useEffect, useState, useSyncExternalStore } from "react";
import { AlertCircle, AlertTriangle, CheckCircle2, LoaderCircle } from "lucide-react";
import { GalleryAssetPicker } from "../../ai/GalleryAssetPicker";
import type { ToolViewProps } from "../../shell/toolContext";
import { platformProfiles } from "../../domain/platforms";
import { SuiteConfigPanel, SuitePlanPanel, SuiteProductPanel } from "./SuiteInputs";
import { SuitePlanDialog } from "./SuitePlanDialog";
import { SuitePreviewDialog } from "./SuitePreviewDialog";
import { SuiteResultPanel } from "./SuiteResults";
import { submitSuite } from "./submitSuite";
import { createSuiteTool, type SuiteTool } from "./suiteTool";
import { sandboxLabel, statusLine } from "./suiteView";
import { suiteLanguages } from "./tables/languages";
import { suiteResolutions, type SuiteResolution } from "./tables/templates";
import type { SuiteOutputType } from "./types";

export interface SuiteViewProps {
  tool: SuiteTool;
}

function SuiteTopbar({ tool }: SuiteViewProps) {
  const state = tool.getState();
  const platformId = tool.environment().context.platform.id;
  return (
    <section className="panel image-suite-topbar">
      <label title="选择当前套图适配平台">
        平台
        <select value={platformId} onChange={(event) => tool.switchPlatform(event.target.value)}>
          {platformProfiles.map((platform) => (
            <option key={platform.id} value={platform.id}>
              {platform.name}
            </option>
          ))}
        </select>
      </label>
      <label>
        语言地区
        <select value={state.language} onChange={(event) => tool.setLanguage(event.target.value)}>
          {suiteLanguages.map((language) => (
            <option key={language.id} value={language.option}>
              {language.option}
            </option>
          ))}
        </select>
      </label>
      <label>
        分辨率
        <select value={state.resolution} onChange={(event) => tool.setResolution(event.target.value as SuiteResolution)}>
          {suiteResolutions.map((resolution) => (
            <option key={resolution} value={resolution}>
              {resolution}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}

function SuiteReadiness({ tool }: SuiteViewProps) {
  const state = tool.getState();
  const line = statusLine(state);
  const sandbox = tool.environment().context.sandbox;
  const icon =
    line.tone === "active" ? (
      <LoaderCircle className="spin" size={16} aria-hidden="true" />
    ) : line.tone === "warning" ? (
      <AlertTriangle size={16} aria-hidden="true" />
    ) : (
      <CheckCircle2 size={16} aria-hidden="true" />
    );
  return (
    <section className="panel suite-readiness-panel">
      <div className={`suite-run-status${line.tone === "ok" ? "" : ` ${line.tone}`}`} role="status">
        {icon}
        <strong>{line.text}</strong>
        <span>{sandboxLabel(sandbox?.instanceId)}</span>
      </div>
      {/* Up here the run's outcome is in view whatever the left column's height. */}
      {state.notice && <p className="suite-notice">{state.notice}</p>}
      <ul className="suite-readiness-list">
        {tool.readiness().map((item) => (
          <li key={item.id} className={item.ok ? "ready" : "blocked"} title={item.detail}>
            {item.ok ? <CheckCircle2 size={14} aria-hidden="true" /> : <AlertCircle size={14} aria-hidden="true" />}
            <b>{item.label}</b>
            <i>{item.detail}</i>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** The board for a tool model; the tool's own component below owns the model. */
export function SuiteBoard({ tool, generate }: SuiteViewProps & { generate(type?: SuiteOutputType): void }) {
  const state = useSyncExternalStore(tool.subscribe, tool.getState, tool.getState);
  const picker = tool.galleryPicker();
  return (
    <div className="image-suite-board">
      <SuiteTopbar tool={tool} />
      <SuiteReadiness tool={tool} />
      <div className="image-suite-main">
        <div className="image-suite-left">
          <div className="image-suite-input-row">
            <SuiteProductPanel tool={tool} />
            <SuitePlanPanel tool={tool} />
          </div>
          <SuiteConfigPanel tool={tool} generate={generate} />
        </div>
        <SuiteResultPanel tool={tool} />
      </div>
      {state.planOpen && <SuitePlanDialog tool={tool} />}
      {state.preview && <SuitePreviewDialog tool={tool} />}
      {picker && (
        <GalleryAssetPicker
          {...picker}
          onCancel={() => tool.closeGalleryPicker()}
          onConfirm={(assets) => {
            tool.importGalleryAssets(assets);
            if (tool.getState().galleryPickerOpen) tool.closeGalleryPicker();
          }}
        />
      )}
    </div>
  );
}

export function MainImageTool({ context }: ToolViewProps) {
  const [tool] = useState(() => createSuiteTool(context));
  useEffect(() => {
    tool.setContext(context);
  }, [tool, context]);
  useEffect(() => {
    tool.start();
  }, [tool]);
  useEffect(() => () => tool.dispose(), [tool]);
  return <SuiteBoard tool={tool} generate={(type) => void submitSuite(tool, type)} />;
}
