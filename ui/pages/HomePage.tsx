import type { HomePageInputs } from "./pageInputs";
import { PagePlaceholder } from "./PagePlaceholder";

export default function HomePage(_props: HomePageInputs) {
  return <PagePlaceholder page="home" />;
}
