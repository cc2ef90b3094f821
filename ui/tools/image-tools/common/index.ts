// The flow the image tools share: routes, reference intake, slots, the
// record steps of a generation, the preview list and drafts.
export * from "./routes";
export * from "./references";
export * from "./slots";
export * from "./generation";
export * from "./preview";
export * from "./drafts";
export * from "./log";
export * from "./controller";
export { ImagePreviewDialog, type ImagePreviewDialogProps } from "./ImagePreviewDialog";
