// The custom-product image tool's bundle.
export { CustomProductImageTool } from "./CustomProductImageTool";
