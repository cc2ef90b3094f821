// The shell loads the home page on demand from here.
export { default } from "./home/HomePage";
