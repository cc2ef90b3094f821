// The shell's entry to the tools page.
export { default } from "./tools/ToolsPage";
