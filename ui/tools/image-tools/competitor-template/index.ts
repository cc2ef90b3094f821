// Competitor-template image tool.
export { CompetitorTemplateTool } from "./CompetitorTemplateTool";
