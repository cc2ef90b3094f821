// The settings page: the model-and-API panel and the agent centre, chosen by
// the active section.
import { AgentCenterPanel } from "../ai/settings/AgentCenterPanel";
import { ModelProviderSettingsPanel } from "../ai/settings/ModelProviderSettingsPanel";
import type { SettingsPageInputs } from "./pageInputs";

const sections = [
  { id: "model", label: "模型与 API" },
  { id: "agents", label: "Agent 中心" },
] as const;

export default function SettingsPage(props: SettingsPageInputs) {
  const section = props.activeSection === "agents" ? "agents" : "model";
  const provider = props.providers.find((p) => p.id === props.selectedProviderId) ?? props.providers[0];
  return (
    <section className="page-workspace settings-page" data-page="settings">
      <div className="settings-section-switch" role="group" aria-label="系统设置分区">
        {sections.map((s) => (
          <button
            key={s.id}
            type="button"
            className={section === s.id ? "active" : ""}
            aria-pressed={section === s.id}
            onClick={() => props.setActiveSection(s.id)}
          >
            {s.label}
          </button>
        ))}
      </div>
      {section === "model" ? (
        <ModelProviderSettingsPanel
          providers={props.providers}
          keyPresence={props.keyPresence}
          preferences={props.preferences}
          selectedProviderId={props.selectedProviderId}
          onSelectedProviderChange={props.switchProvider}
          onSaveKey={props.saveKey}
          onLog={props.addLogs}
          onPreferencesChange={props.changePreferences}
          onProvidersChange={props.changeProviders}
        />
      ) : (
        <AgentCenterPanel
          preferences={props.preferences}
          provider={provider}
          providerKeyReady={provider ? props.keyPresence[provider.id] === true : false}
          onPreferencesChange={props.changePreferences}
          onLog={props.addLogs}
        />
      )}
    </section>
  );
}
