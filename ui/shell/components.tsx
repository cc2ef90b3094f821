// Small shared pieces of the shell that the pages use.
import { Calculator, Image as ImageIcon, LoaderCircle, Video } from "lucide-react";
import type { ReactNode } from "react";
import { keyStateLabel, type ProviderKeyState } from "./keyState";
import { getToolDefinition } from "./toolRegistry";

/** A provider's key: the same label and cause in the top bar and the tool windows' header. */
export function KeyStatus({ state }: { state: ProviderKeyState }) {
  const className = state.kind === "ready" ? "status ready" : state.kind === "unreadable" ? "status problem" : "status";
  return (
    <span className={className} title={state.kind === "unreadable" ? state.cause : undefined}>
      {keyStateLabel(state)}
    </span>
  );
}

export function LoadingPanel({ label }: { label: string }) {
  return (
    <section className="panel tool-window-loading">
      <LoaderCircle className="spin" size={18} aria-hidden="true" />
      <span>{label}</span>
    </section>
  );
}

export function SystemStatusItem({
  tone,
  icon,
  label,
  value,
}: {
  tone: "green" | "yellow" | "blue" | "red";
  icon: ReactNode;
  label: string;
  value: ReactNode;
}) {
  return (
    <div className="system-item">
      <span className={`system-dot ${tone}`} />
      {icon}
      <div>
        <span>{label}</span>
        <strong>{value}</strong>
      </div>
    </div>
  );
}

export function EmptyState({ label, className = "empty" }: { label: string; className?: string }) {
  return <div className={className}>{label}</div>;
}

/** Calculator for the ROI tool, a video icon for video tools, an image icon otherwise. */
export function ToolIcon({ toolId, size = 18 }: { toolId: string; size?: number }) {
  if (toolId === "roi-calculator") return <Calculator size={size} aria-hidden="true" />;
  if (getToolDefinition(toolId)?.category === "video") return <Video size={size} aria-hidden="true" />;
  return <ImageIcon size={size} aria-hidden="true" />;
}
