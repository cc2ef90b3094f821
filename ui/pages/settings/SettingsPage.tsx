// The settings page: four tabs, each section's code loaded when first shown,
// and the provider health strip under them.
import { lazy, Suspense } from "react";
import { LoadingPanel } from "../../shell/components";
import type { SettingsPageInputs } from "../pageInputs";
import { healthStrip, sectionChangedLog, settingsSectionOf, settingsTabs } from "./settingsModel";

const ModelProviderSettingsPanel = lazy(() =>
  import("../../ai/settings/ModelProviderSettingsPanel").then((m) => ({ default: m.ModelProviderSettingsPanel })),
);
const AgentCenterPanel = lazy(() => import("../../ai/settings/AgentCenterPanel").then((m) => ({ default: m.AgentCenterPanel })));
const DesktopSettingsPanel = lazy(() => import("./DesktopSettingsPanel"));

function HealthStrip(props: SettingsPageInputs) {
  const items = healthStrip(props.providers, props.selectedProviderId, props.keyPresence, props.keyProblems);
  if (items.length === 0) return null;
  return (
    <div className="settings-health-strip" aria-label="Provider 状态">
      {items.map((item) => (
        <div key={item.label} className={`settings-health-item ${item.tone}`}>
          <span className={`system-dot ${item.tone}`} />
          <div>
            <span>{item.label}</span>
            <strong title={item.value}>{item.value}</strong>
          </div>
        </div>
      ))}
    </div>
  );
}

export default function SettingsPage(props: SettingsPageInputs) {
  const section = settingsSectionOf(props.activeSection);
  const tab = settingsTabs.find((t) => t.id === section)!;
  const provider = props.providers.find((p) => p.id === props.selectedProviderId) ?? props.providers[0];

  const choose = (next: string) => {
    if (next === section) return;
    props.setActiveSection(next);
    props.addLogs([sectionChangedLog(section, next)]);
  };

  let content;
  if (section === "model") {
    content = (
      <ModelProviderSettingsPanel
        providers={props.providers}
        keyPresence={props.keyPresence}
        keyProblems={props.keyProblems}
        preferences={props.preferences}
        selectedProviderId={props.selectedProviderId}
        onSelectedProviderChange={props.switchProvider}
        onSaveKey={props.saveKey}
        onLog={props.addLogs}
        onPreferencesChange={props.changePreferences}
        onProvidersChange={props.changeProviders}
      />
    );
  } else if (section === "agents") {
    content = (
      <AgentCenterPanel
        preferences={props.preferences}
        provider={provider}
        providerKeyReady={provider ? props.keyPresence[provider.id] === true : false}
        onPreferencesChange={props.changePreferences}
        onLog={props.addLogs}
      />
    );
  } else {
    content = <DesktopSettingsPanel section={section} {...props} />;
  }

  return (
    <section className="page-workspace settings-page" data-page="settings">
      <nav className="settings-tabs settings-nav" role="tablist" aria-label="系统设置分区">
        {settingsTabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            className={section === t.id ? "active" : ""}
            aria-selected={section === t.id}
            onClick={() => choose(t.id)}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <div className="settings-content">
        <HealthStrip {...props} />
        <Suspense fallback={<LoadingPanel label={tab.loading} />}>{content}</Suspense>
      </div>
    </section>
  );
}
