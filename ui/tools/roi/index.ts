// Profit and ROI core: catalogue, fee templates, calculation and diagnosis.
export * from "./platforms";
export * from "./feeTemplates";
export * from "./values";
export * from "./calculate";
export * from "./diagnose";
