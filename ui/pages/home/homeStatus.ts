// The status tiles under the calendar and where each leads.
import type { ProviderKeyState } from "../../shell/keyState";
import type { AppPageId } from "../../shell/mainModel";

export type StatusTone = "green" | "yellow" | "blue" | "red";
export type StatusTileId = "key" | "storage" | "tasks" | "tools";

export interface StatusTile {
  id: StatusTileId;
  label: string;
  value: string;
  tone: StatusTone;
  target: AppPageId;
  title: string;
}

export interface StatusInputs {
  keyState: ProviderKeyState;
  assetCount: number;
  runningTaskCount: number;
  enabledToolCount: number;
}

const keyTile: Record<ProviderKeyState["kind"], { value: string; tone: StatusTone }> = {
  ready: { value: "已就绪", tone: "green" },
  missing: { value: "待配置", tone: "yellow" },
  unreadable: { value: "无法读取", tone: "red" },
};

export function statusTiles(inputs: StatusInputs): StatusTile[] {
  const key = inputs.keyState;
  const tiles: Array<Omit<StatusTile, "title"> & { title?: string }> = [
    {
      id: "key",
      label: "Provider Key",
      ...keyTile[key.kind],
      target: "settings",
      // The cause, as the top bar's "Key 无法读取" gives it.
      title: key.kind === "unreadable" ? key.cause : undefined,
    },
    { id: "storage", label: "本地存储", value: `${inputs.assetCount} 个素材`, tone: "green", target: "gallery" },
    {
      id: "tasks",
      label: "任务队列",
      value: `${inputs.runningTaskCount} 个运行中`,
      tone: inputs.runningTaskCount > 0 ? "yellow" : "green",
      target: "tasks",
    },
    { id: "tools", label: "已启用工具", value: `${inputs.enabledToolCount} 个`, tone: "blue", target: "tools" },
  ];
  return tiles.map((tile) => ({ ...tile, title: tile.title ?? `${tile.label}：${tile.value}` }));
}
