// Profit and ROI core: catalogue, fee templates, calculation and diagnosis.
export * from "../../domain/platforms";
export * from "../../domain/feeTemplates";
export * from "./values";
export * from "./calculate";
export * from "./diagnose";
