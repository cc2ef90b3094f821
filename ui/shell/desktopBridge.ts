// The one module that talks to the native host. Every wrapper has a fixed
// argument shape, result mapping, error rule and a browser fallback for pages
// opened outside the desktop (development in a plain browser). The wrappers
// live in the bridge* modules by concern; pages import them from here.
import { createId, nowIso } from "./logs";
import { defaultAppPreferences } from "./preferences";
import { getDesktopHost } from "./hostInterface";
import type { AssetRecord } from "./records";
import { desktopOnlyInvoke, isDesktopRuntime, onHostFailure, quietInvoke } from "./bridgeHost";
import { customWorkspaceDir, getActiveWorkspaceDir, isDefaultWorkspaceDir, setActiveWorkspaceDir } from "./bridgeWorkspace";
import {
  browserStateKey,
  queryBrowserRecords,
  readBrowserState,
  upsertFallbackRecords,
  writeBrowserState,
} from "./bridgeFallbackStore";
import {
  appendRuntimeLogs,
  clearRuntimeRecords,
  countRuntimeRecords,
  deleteRuntimeRecord,
  initializeLocalRuntime,
  loadRuntimeState,
  loadToolWindowBootstrapState,
  persistRuntimeState,
  pruneRuntimeLogs,
  queryRuntimeRecords,
  readRuntimeRecord,
  rebuildLogFts,
  removeRuntimeRecord,
  upsertRuntimeRecord,
  writeRuntimeRecord,
} from "./bridgeRecords";
import {
  getAppStorageInfo,
  getRuntimeDiagnostics,
  getStorageUsage,
  migrateWorkspaceFiles,
  openWorkspaceDir,
  runStorageCleanup,
  selectWorkspaceDir,
  setAsideRuntimeDatabase,
} from "./bridgeStorage";
import {
  browserSessionPrefix,
  deleteLocalFile,
  downloadRemoteAssetToAppData,
  exportJson,
  filePathToAssetUri,
  findLocalFilesByNames,
  localFileExists,
  openExternalUrl,
  revealPath,
  saveDataUrlWithDialog,
  saveFileToAppData,
  selectLocalDir,
  selectLocalFile,
  withAssetUri,
} from "./bridgeFiles";
import { closeCurrentWindow, listOpenToolWindows, openNativeToolWindow } from "./bridgeWindows";
import {
  clearFallbackProviderSecretsForPublishedRuntime,
  hasProviderKey,
  ProviderTransportError,
  requestProvider,
  saveProviderKey,
  toFetchResponse,
  uploadProviderImage,
  uploadProviderImageFromPath,
} from "./bridgeProviders";

export { createId, nowIso, defaultAppPreferences };
export { browserStateKey, browserSessionPrefix };
export { getDesktopHost, isDesktopRuntime, onHostFailure, quietInvoke, desktopOnlyInvoke };
export { customWorkspaceDir, setActiveWorkspaceDir, getActiveWorkspaceDir, isDefaultWorkspaceDir };
export { filePathToAssetUri, withAssetUri };
export { readBrowserState, writeBrowserState, upsertFallbackRecords, queryBrowserRecords };
export {
  initializeLocalRuntime,
  loadRuntimeState,
  loadToolWindowBootstrapState,
  persistRuntimeState,
  queryRuntimeRecords,
  readRuntimeRecord,
  countRuntimeRecords,
  upsertRuntimeRecord,
  deleteRuntimeRecord,
  writeRuntimeRecord,
  removeRuntimeRecord,
  clearRuntimeRecords,
  appendRuntimeLogs,
  pruneRuntimeLogs,
  rebuildLogFts,
};
export {
  getRuntimeDiagnostics,
  getAppStorageInfo,
  getStorageUsage,
  selectWorkspaceDir,
  migrateWorkspaceFiles,
  runStorageCleanup,
  setAsideRuntimeDatabase,
  openWorkspaceDir,
};
export { saveProviderKey, hasProviderKey, clearFallbackProviderSecretsForPublishedRuntime };
export {
  deleteLocalFile,
  localFileExists,
  selectLocalFile,
  selectLocalDir,
  findLocalFilesByNames,
  saveFileToAppData,
  downloadRemoteAssetToAppData,
  saveDataUrlWithDialog,
  exportJson,
  revealPath,
  openExternalUrl,
};
export { openNativeToolWindow, listOpenToolWindows, closeCurrentWindow };
export { ProviderTransportError, toFetchResponse, requestProvider, uploadProviderImage, uploadProviderImageFromPath };

/** Every wrapper under one namespace. */
export const desktopBridge = {
  isDesktopRuntime,
  setActiveWorkspaceDir,
  isDefaultWorkspaceDir,
  filePathToAssetUri,
  withAssetUri,
  createId,
  nowIso,
  defaultAppPreferences,
  initializeLocalRuntime,
  loadRuntimeState,
  loadToolWindowBootstrapState,
  persistRuntimeState,
  queryRuntimeRecords,
  readRuntimeRecord,
  countRuntimeRecords,
  upsertRuntimeRecord,
  deleteRuntimeRecord,
  clearRuntimeRecords,
  appendRuntimeLogs,
  pruneRuntimeLogs,
  rebuildLogFts,
  getRuntimeDiagnostics,
  getAppStorageInfo,
  getStorageUsage,
  selectWorkspaceDir,
  migrateWorkspaceFiles,
  runStorageCleanup,
  setAsideRuntimeDatabase,
  openWorkspaceDir,
  saveProviderKey,
  hasProviderKey,
  clearFallbackProviderSecretsForPublishedRuntime,
  deleteLocalFile,
  localFileExists,
  selectLocalFile,
  selectLocalDir,
  findLocalFilesByNames,
  saveFileToAppData,
  downloadRemoteAssetToAppData,
  saveDataUrlWithDialog,
  exportJson,
  revealPath,
  openExternalUrl,
  openNativeToolWindow,
  listOpenToolWindows,
  closeCurrentWindow,
  requestProvider,
  uploadProviderImage,
  uploadProviderImageFromPath,
};

export type { AssetRecord };
