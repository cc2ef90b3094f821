export { default } from "./gallery/GalleryPage";
