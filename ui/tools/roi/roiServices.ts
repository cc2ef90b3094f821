// The calculator's services in a real window: routes, drafts and logs of the
// provider layer, the text-model client, the bridge and the browser.
import { generateRoiAnalysis, singleTextModel } from "../../ai/aiProvider";
import { clearToolDraft, firstProviderRoute, makeProviderErrorLog, makeToolLog, readToolDraft, writeToolDraft } from "../../ai/providerRouter";
import { isDesktopRuntime, revealPath, saveDataUrlWithDialog, saveFileToAppData } from "../../shell/desktopBridge";
import { nowIso } from "../../shell/logs";
import { parseRoiDraft, roiDraftSpec } from "./calculatorState";
import { renderRoiDiagnosisCard } from "./card";
import type { RoiServices } from "./services";

async function writeClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("Clipboard writing is unavailable.");
  await clipboard.writeText(text);
}

export function createRoiServices(): RoiServices {
  return {
    firstTextRoute: (context) => firstProviderRoute(context, "llm"),
    analysisModel: singleTextModel,
    generateAnalysis: (request) => generateRoiAnalysis({ ...request, values: request.values as unknown as Record<string, number> }),
    readDraft: () => readToolDraft(roiDraftSpec, parseRoiDraft).draft,
    writeDraft: (draft) => writeToolDraft(roiDraftSpec, draft),
    clearDraft: () => clearToolDraft(roiDraftSpec),
    makeToolLog: (args) => makeToolLog(args),
    makeProviderErrorLog: (args) => makeProviderErrorLog(args),
    isDesktop: isDesktopRuntime,
    saveDataUrlWithDialog,
    saveFileToAppData: async (blob, name, subdir) => {
      const saved = await saveFileToAppData(blob, name, subdir);
      return { filePath: saved.filePath, uri: saved.uri };
    },
    revealPath,
    writeClipboard,
    renderCard: (input, formatId, createCanvas) => renderRoiDiagnosisCard(input, formatId, createCanvas),
    confirm: (message) => (typeof window !== "undefined" && typeof window.confirm === "function" ? window.confirm(message) : false),
    nowIso,
    nowMs: () => Date.now(),
  };
}
