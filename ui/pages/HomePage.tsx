// The main window loads the home page on demand from here.
export { default } from "./home/HomePage";
