import { appPages, type AppPageId } from "../shell/mainModel";

// Until a page gets its content it shows its title and subtitle.
export function PagePlaceholder({ page }: { page: AppPageId }) {
  const entry = appPages.find((p) => p.id === page)!;
  return (
    <section className="page-workspace" data-page={page}>
      <div className="panel page-placeholder">
        <div className="section-heading">
          <div>
            <h2>{entry.title}</h2>
            <p>{entry.subtitle}</p>
          </div>
        </div>
      </div>
    </section>
  );
}
