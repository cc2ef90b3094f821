// The main window's entry to the tools page.
export { default } from "./tools/ToolsPage";
