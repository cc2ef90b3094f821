import type { GalleryPageInputs } from "./pageInputs";
import { PagePlaceholder } from "./PagePlaceholder";

export default function GalleryPage(_props: GalleryPageInputs) {
  return <PagePlaceholder page="gallery" />;
}
