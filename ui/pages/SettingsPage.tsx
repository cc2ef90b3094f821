// The main window loads the settings page on demand from here.
export { default } from "./settings/SettingsPage";
