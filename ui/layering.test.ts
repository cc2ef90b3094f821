/// <reference types="vite/client" />
// The rooms of the interface import downward only, and no files import each
// other in a circle. Reads every source file as it is.

const sources = import.meta.glob<string>(["./**/*.{ts,tsx}", "!**/node_modules/**", "!**/dist/**"], {
  query: "?raw",
  import: "default",
  eager: true,
});

/**
 * What each room may not import: domain, then shell, then the AI layer, then
 * tools and pages side by side, then app, which puts the application together.
 */
const forbidden: Record<string, string[]> = {
  domain: ["shell", "ai", "tools", "pages", "app"],
  shell: ["ai", "tools", "pages", "app"],
  ai: ["tools", "pages", "app"],
  tools: ["pages", "app"],
  pages: ["tools", "app"],
};

const importPattern = /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\sfrom\s*)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function resolve(from: string, spec: string, files: Set<string>): string | null {
  if (!spec.startsWith(".")) return null;
  const parts = from.split("/").slice(0, -1);
  for (const part of spec.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  const base = parts.join("/");
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find((c) => files.has(c)) ?? null;
}

export function importGraph(texts: Record<string, string>): Map<string, string[]> {
  const files = new Set(Object.keys(texts));
  const graph = new Map<string, string[]>();
  for (const [file, text] of Object.entries(texts)) {
    const targets = new Set<string>();
    for (const m of text.matchAll(importPattern)) {
      const target = resolve(file, m[1] ?? m[2], files);
      if (target) targets.add(target);
    }
    graph.set(file, [...targets]);
  }
  return graph;
}

export function upwardImports(graph: Map<string, string[]>): string[] {
  const found: string[] = [];
  for (const [file, targets] of graph) {
    if (/\.test\.tsx?$/.test(file)) continue;
    const room = file.split("/")[0];
    for (const target of targets) {
      const targetRoom = target.split("/")[0];
      if (!forbidden[room]?.includes(targetRoom)) continue;
      found.push(`${file} -> ${target}`);
    }
  }
  return found;
}

export function importCircles(graph: Map<string, string[]>): string[] {
  const circles: string[] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (file: string) => {
    const at = path.indexOf(file);
    if (at >= 0) {
      circles.push([...path.slice(at), file].join(" -> "));
      return;
    }
    if (done.has(file)) return;
    path.push(file);
    for (const target of graph.get(file) ?? []) visit(target);
    path.pop();
    done.add(file);
  };
  for (const file of graph.keys()) visit(file);
  return circles;
}

const graph = importGraph(Object.fromEntries(Object.entries(sources).map(([key, text]) => [key.replace(/^\.\//, ""), text])));

describe("interface layering", () => {
  it("reads the rooms it guards", () => {
    for (const room of ["domain", "shell", "ai", "tools", "pages", "app"]) {
      expect([...graph.keys()].filter((f) => f.startsWith(`${room}/`)).length, room).toBeGreaterThan(3);
    }
    expect(graph.get("app/toolModules.tsx")).toContain("tools/roi/RoiTool.tsx");
    expect(graph.get("app/toolModules.tsx")).toContain("shell/toolContext.tsx");
  });

  it("imports run downward: domain, shell, AI layer, then tools and pages, then app", () => {
    expect(upwardImports(graph)).toEqual([]);
  });

  it("no files import each other in a circle, type-only imports included", () => {
    expect(importCircles(graph)).toEqual([]);
  });

  it("finds an upward import and a circle in a small tree", () => {
    const tree = importGraph({
      "domain/money.ts": 'import type { Row } from "../tools/x/row";',
      "tools/x/row.ts": 'import { money } from "../../domain/money";\nexport type Row = number;',
      "shell/app.tsx": 'const page = () => import("../pages/home");',
      "pages/home/index.tsx": 'import {\n  a,\n} from "../../shell/app";\nimport { row } from "../../tools/x/row";',
      "shell/keys.ts": 'import type { Row } from "../ai/row";',
      "ai/row.ts": "export type Row = string;",
    });
    expect(upwardImports(tree).sort()).toEqual([
      "domain/money.ts -> tools/x/row.ts",
      "pages/home/index.tsx -> tools/x/row.ts",
      "shell/app.tsx -> pages/home/index.tsx",
      "shell/keys.ts -> ai/row.ts",
    ]);
    expect(importCircles(tree).sort()).toEqual([
      "domain/money.ts -> tools/x/row.ts -> domain/money.ts",
      "shell/app.tsx -> pages/home/index.tsx -> shell/app.tsx",
    ]);
  });
});
