// The skeleton every image-tool controller stands on: the options it is built
// with, one state with its subscribers, the draft written after a change of a
// drafted input, the blob previews a change drops released, and the log.
import type { ImageGenerationAdapter, ImageTaskPollOptions, ReferenceImage } from "../../../ai/imageGenerationKit";
import type { LogRecord } from "../../../shell/logs";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { writeImageToolDraft, type ToolDraftSpec } from "./drafts";
import { logSafely } from "./log";
import { releaseUnusedPreviews } from "./references";

export interface ImageToolControllerOptions {
  getContext(): ToolRuntimeContext;
  prepareReference?: (file: File) => Promise<ReferenceImage>;
  adapter?: ImageGenerationAdapter;
  pollOptions?: ImageTaskPollOptions;
  now?: () => number;
}

/** What a tool's generation run reads and changes of its tool. */
export interface ImageToolRunDeps<S, E> {
  context: ToolRuntimeContext;
  getState(): S;
  update(patch: Partial<S> | ((s: S) => Partial<S>)): void;
  environment(): E;
  adapter?: ImageGenerationAdapter;
  pollOptions?: ImageTaskPollOptions;
  now?: () => number;
}

export interface ImageToolCoreSpec<S, E> {
  getContext(): ToolRuntimeContext;
  initial: S;
  draftSpec: ToolDraftSpec;
  draftedFields: readonly (keyof S)[];
  draftOf(state: S): object;
  /** The fields that hold pictures; a change of one releases the previews no picture keeps. */
  pictureFields: readonly (keyof S)[];
  pictures(state: S): readonly Pick<ReferenceImage, "previewUrl">[];
  environment(context: ToolRuntimeContext, state: S): E;
}

export interface ImageToolCore<S, E> {
  readonly state: S;
  /** `draft: false` leaves the stored draft as it is (it comes back with the next change). */
  set(patch: Partial<S>, options?: { draft?: boolean }): void;
  update(patch: Partial<S> | ((s: S) => Partial<S>)): void;
  subscribe(listener: () => void): () => void;
  writeDraft(): void;
  environment(): E;
  log(entries: Array<LogRecord | null>): void;
  /** Releases the blob previews and drops the subscribers when the view goes. */
  dispose(): void;
}

export function createImageToolCore<S extends object, E>(spec: ImageToolCoreSpec<S, E>): ImageToolCore<S, E> {
  let state = spec.initial;
  const listeners = new Set<() => void>();
  const writeDraft = () => void writeImageToolDraft(spec.draftSpec, spec.draftOf(state));

  function set(patch: Partial<S>, options: { draft?: boolean } = {}): void {
    const prev = state;
    state = { ...state, ...patch };
    if (spec.pictureFields.some((k) => prev[k] !== state[k])) releaseUnusedPreviews(spec.pictures(prev), spec.pictures(state));
    if (options.draft !== false && spec.draftedFields.some((k) => prev[k] !== state[k])) writeDraft();
    for (const l of [...listeners]) l();
  }

  return {
    get state() {
      return state;
    },
    set,
    update: (patch) => set(typeof patch === "function" ? patch(state) : patch),
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    writeDraft,
    environment: () => spec.environment(spec.getContext(), state),
    log: (entries) => logSafely(spec.getContext, entries),
    dispose() {
      releaseUnusedPreviews(spec.pictures(state), []);
      listeners.clear();
    },
  };
}
