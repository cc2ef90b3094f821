// The marketing image tool's bundle.
export { MarketingImageTool } from "./MarketingImageTool";
