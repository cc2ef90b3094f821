// Every outside address of the built-in providers lives here and nowhere else:
// hosts, documentation pages and sign-up pages are settings that change when a
// provider moves, while the path parts of the API addresses are fixed.

export type PresetProviderId =
  | "apimart"
  | "apimart-mirror"
  | "openai"
  | "evolink"
  | "gemini"
  | "zhipu"
  | "dashscope"
  | "deepseek"
  | "moonshot"
  | "minimax"
  | "custom-openai-compatible";

export interface ProviderEndpoint {
  /** Scheme and host of the API, without a trailing "/". */
  host: string;
  /** Fixed path part appended to the host ("" for the host alone). */
  apiPath: string;
  /** Separate upload service, when the provider has one. */
  fileUploadHost?: string;
  docsUrl: string;
  /** Where a user signs up and gets a key; only the relay services have one. */
  registerUrl?: string;
}

export const providerEndpoints: Readonly<Record<PresetProviderId, ProviderEndpoint>> = {
  apimart: {
    host: "https://api.apimart.ai",
    apiPath: "/v1",
    docsUrl: "https://docs.apimart.ai",
    registerUrl: "https://apimart.ai/register",
  },
  "apimart-mirror": {
    host: "https://api.apimart.cn",
    apiPath: "/v1",
    docsUrl: "https://docs.apimart.ai",
    registerUrl: "https://apimart.cn/register",
  },
  openai: {
    host: "https://api.openai.com",
    apiPath: "/v1",
    docsUrl: "https://platform.openai.com/docs",
  },
  evolink: {
    host: "https://api.evolink.ai",
    apiPath: "/v1",
    fileUploadHost: "https://files-api.evolink.ai",
    docsUrl: "https://docs.evolink.ai",
    registerUrl: "https://evolink.ai/signup",
  },
  gemini: {
    host: "https://generativelanguage.googleapis.com",
    apiPath: "/v1beta/openai",
    docsUrl: "https://ai.google.dev/gemini-api/docs/openai",
  },
  zhipu: {
    host: "https://open.bigmodel.cn",
    apiPath: "/api/paas/v4",
    docsUrl: "https://docs.bigmodel.cn",
  },
  dashscope: {
    host: "https://dashscope.aliyuncs.com",
    apiPath: "/compatible-mode/v1",
    docsUrl: "https://help.aliyun.com/zh/model-studio/",
  },
  deepseek: {
    host: "https://api.deepseek.com",
    apiPath: "",
    docsUrl: "https://api-docs.deepseek.com",
  },
  moonshot: {
    host: "https://api.moonshot.cn",
    apiPath: "/v1",
    docsUrl: "https://platform.moonshot.cn/docs",
  },
  minimax: {
    host: "https://api.minimaxi.com",
    apiPath: "/v1",
    docsUrl: "https://platform.minimaxi.com/document",
  },
  "custom-openai-compatible": {
    // Placeholder the user replaces with their own gateway.
    host: "https://your-openai-compatible-host.example",
    apiPath: "/v1",
    docsUrl: "",
  },
};

export function presetBaseURL(id: PresetProviderId): string {
  const endpoint = providerEndpoints[id];
  return endpoint.host + endpoint.apiPath;
}

/** The sign-up page of a provider, or undefined when it has none. */
export function providerRegisterUrl(providerId: string): string | undefined {
  return Object.hasOwn(providerEndpoints, providerId)
    ? providerEndpoints[providerId as PresetProviderId].registerUrl
    : undefined;
}
