// The status tiles under the calendar and where each leads.
import type { AppPageId } from "../../shell/mainModel";

export type StatusTone = "green" | "yellow" | "blue";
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
  keyReady: boolean;
  assetCount: number;
  runningTaskCount: number;
  enabledToolCount: number;
}

export function statusTiles(inputs: StatusInputs): StatusTile[] {
  const tiles: Array<Omit<StatusTile, "title">> = [
    { id: "key", label: "Provider Key", value: inputs.keyReady ? "已就绪" : "待配置", tone: inputs.keyReady ? "green" : "yellow", target: "settings" },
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
  return tiles.map((tile) => ({ ...tile, title: `${tile.label}：${tile.value}` }));
}
