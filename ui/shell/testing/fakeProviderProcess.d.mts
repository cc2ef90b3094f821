export interface FakeProviderRule {
  method?: string;
  /** Exact path, or a prefix ending in "*". */
  path?: string;
  times?: number;
  status?: number;
  headers?: Array<[string, string]> | Record<string, string>;
  body?: string;
  json?: unknown;
  bodyBase64?: string;
  delayMs?: number;
  contentType?: string;
  action?: "stall" | "stall-body" | "cut" | "malformed" | "raw" | "raw-open" | "redirect" | "model_not_found";
  raw?: string;
  location?: string;
}

export interface FakeProviderRequest {
  id: number;
  via: "direct" | "proxy" | "tls" | "upload";
  method: string;
  url: string;
  path: string;
  headers: Array<[string, string]>;
  bodyBase64: string;
  multipart?: {
    boundary: string;
    parts: Array<{ headersRaw: string; name: string | null; filename: string | null; contentType: string | null; contentBase64: string }>;
  };
}

export interface FakeProviderOptions {
  key?: string;
  models?: string[];
  taskPolls?: number;
  maxSeconds?: number;
}

export interface FakeProviderServer {
  port: number;
  uploadPort: number;
  proxyPort: number;
  tlsPort: number | null;
  /** The bearer key the fake accepts. */
  key: string;
  /** "http://127.0.0.1:{port}" */
  origin: string;
  /** origin + "/v1": a provider's base address. */
  baseUrl: string;
  uploadOrigin: string;
  /** Appends answer rules; `models` replaces the model list. */
  script(rules: FakeProviderRule[], models?: string[]): Promise<unknown>;
  requests(): Promise<FakeProviderRequest[]>;
  reset(): Promise<unknown>;
  stop(): Promise<void>;
}

export function startFakeProvider(options?: FakeProviderOptions): Promise<FakeProviderServer>;
export function closedLoopbackPort(): Promise<number>;
export function localFileSize(path: string): Promise<number>;
export function readLocalFileBytes(path: string): Promise<Uint8Array>;
