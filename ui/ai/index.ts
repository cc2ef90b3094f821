export * from "./locale";
export * from "./modelKinds";
export * from "./providerEndpoints";
export * from "./providers";
export * from "./toolAgentCatalog";
export * from "./roiAnalystDocument";
export * from "./agents";
