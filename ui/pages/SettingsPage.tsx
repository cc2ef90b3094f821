import type { SettingsPageInputs } from "./pageInputs";
import { PagePlaceholder } from "./PagePlaceholder";

export default function SettingsPage(_props: SettingsPageInputs) {
  return <PagePlaceholder page="settings" />;
}
