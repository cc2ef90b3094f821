export { default } from "./logs/LogsPage";
