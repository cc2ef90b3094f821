export { default } from "./tasks/TasksPage";
