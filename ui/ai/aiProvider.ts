// The OpenAI-compatible text interface of a provider: its model list, chat
// completions, which models are tried in which order, and the prompt-carrying
// operations of the tools. Every request goes through the host, which adds the
// provider's key; transport failures reach the caller unchanged.
import { requestProvider } from "../shell/desktopBridge";
import { readableBodyText } from "../shell/htmlText";
import type { AgentKind, AgentProfile } from "../domain/agents";
import {
  agentProfileSystemMessage,
  customRequirementSystemMessage,
  customRequirementUserMessage,
  marketingCaptionSystemMessage,
  marketingCaptionUserMessage,
  marketingPromptSystemMessage,
  marketingPromptUserMessage,
  normalizeAgentDocument,
  roiAnalysisSystemMessage,
  roiAnalysisUserMessage,
  stripCodeFence,
  type CustomRequirementInput,
  type MarketingInput,
  type RoiAnalysisInput,
} from "./aiPrompts";
import { suitePlanSystemMessage } from "./aiSuitePlanPrompt";
import { compareZh } from "../domain/locale";
import { buildProviderHttpError, requestIdFromHeaders, type ProviderHttpError } from "./providerResponse";
import type { ProviderConfig } from "../domain/providers";

export { normalizeAgentDocument };
export type { CustomRequirementInput, MarketingInput, RoiAnalysisInput };

// ---------------------------------------------------------------------------
// Models

const nonTextWords = ["image", "sora", "veo", "video", "embedding", "rerank", "audio", "tts"];

export function isTextCapableModel(id: string): boolean {
  const lower = id.toLowerCase();
  return !nonTextWords.some((w) => lower.includes(w));
}

function uniqueTrimmed(ids: unknown[]): string[] {
  const out: string[] = [];
  for (const id of ids) {
    const text = typeof id === "string" ? id.trim() : "";
    if (text !== "" && !out.includes(text)) out.push(text);
  }
  return out;
}

function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** llmModel, then the enabled pool, then the catalogue; text-capable ones only. */
export function textModelCandidates(provider: ProviderConfig): string[] {
  return uniqueTrimmed([provider.llmModel, ...listOf(provider.models), ...listOf(provider.modelCatalog)]).filter(isTextCapableModel);
}

/** The one model of the single-model operations: llmModel, else the first text-capable enabled model. */
/** The model a single-model text operation (ROI analysis, agent profile) is sent to. */
export function singleTextModel(provider: ProviderConfig): string | undefined {
  const own = typeof provider.llmModel === "string" ? provider.llmModel.trim() : "";
  if (own) return own;
  return uniqueTrimmed(listOf(provider.models)).find(isTextCapableModel);
}

export function isModelNotFoundAnswer(status: number, body: string): boolean {
  if (status === 404) return true;
  return /model_not_found|model[\s\S]*not[\s\S]*found|not found|模型[\s\S]*不存在|模型[\s\S]*不可用/i.test(body);
}

// ---------------------------------------------------------------------------
// Requests and answers

interface ChatRequest {
  model: string;
  temperature: number;
  system: string;
  user: string;
  json?: boolean;
  maxTokens?: number;
}

/** Members in the order providers document them; the host re-sorts on the wire. */
export function chatCompletionBody(request: ChatRequest): Record<string, unknown> {
  const body: Record<string, unknown> = { model: request.model, temperature: request.temperature, stream: false };
  if (request.maxTokens !== undefined) body.max_tokens = request.maxTokens;
  if (request.json) body.response_format = { type: "json_object" };
  body.messages = [
    { role: "system", content: request.system },
    { role: "user", content: request.user },
  ];
  return body;
}

function sendChat(provider: ProviderConfig, request: ChatRequest): Promise<Response> {
  return requestProvider(provider, "chat/completions", "POST", chatCompletionBody(request));
}

function isSuccess(response: Response): boolean {
  return response.status >= 200 && response.status <= 299;
}

async function bodyTextOf(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return "";
  }
}

function eventContent(data: string): string {
  const event = JSON.parse(data) as { choices?: Array<{ delta?: { content?: unknown }; message?: { content?: unknown } }> } | null;
  const choice = Array.isArray(event?.choices) ? event.choices[0] : undefined;
  const delta = choice?.delta?.content;
  if (typeof delta === "string") return delta;
  const message = choice?.message?.content;
  return typeof message === "string" ? message : "";
}

export async function readChatCompletionBody(response: Response): Promise<Record<string, unknown>> {
  const text = (await response.text()).trim();
  if (text === "") return {};
  if (!text.startsWith("data:")) return JSON.parse(text) as Record<string, unknown>;
  let joined = "";
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line.startsWith("data:")) continue;
    const data = line.slice(5).trim();
    if (data === "" || data === "[DONE]") continue;
    joined += eventContent(data);
  }
  return joined !== "" ? { choices: [{ message: { content: joined } }] } : {};
}

export function chatAnswerText(reply: unknown): string {
  const choices = (reply as { choices?: unknown } | null)?.choices;
  const first = Array.isArray(choices) ? (choices[0] as { message?: { content?: unknown } } | undefined) : undefined;
  const content = first?.message?.content;
  return typeof content === "string" ? content.trim() : "";
}

function failedAnswerBody(text: string): unknown {
  const trimmed = text.trim();
  if (trimmed === "") return {};
  try {
    return JSON.parse(trimmed);
  } catch {
    const readable = readableBodyText(trimmed);
    return readable === "" ? {} : { message: readable.slice(0, 240) };
  }
}

/** What a failed model answer leaves in the final error text. */
function failureNote(model: string, response: Response, body: string): string {
  return `${model}: HTTP ${response.status} ${readableBodyText(body).slice(0, 180)}`;
}

function failedAnswerError(response: Response, bodyText: string, fallback: string): ProviderHttpError {
  return buildProviderHttpError(failedAnswerBody(bodyText), {
    fallback,
    statusCode: response.status,
    requestId: requestIdFromHeaders(response.headers),
  });
}

async function readFailedAnswer(response: Response, fallback: string): Promise<ProviderHttpError> {
  return failedAnswerError(response, await bodyTextOf(response), fallback);
}

function recentErrors(notes: string[]): string {
  return notes.length > 0 ? ` 最近错误：${notes.slice(-2).join("；")}` : "";
}

// ---------------------------------------------------------------------------
// Candidate loop

interface CandidateLoopTexts {
  purpose: string;
  emptyAnswer: string;
  failurePrefix: string;
  finalText(candidates: string[], notes: string[]): string;
}

async function runCandidateLoop<T>(
  provider: ProviderConfig,
  texts: CandidateLoopTexts,
  request: (model: string) => ChatRequest,
  build: (answer: string, model: string) => T,
): Promise<T> {
  const candidates = textModelCandidates(provider);
  if (candidates.length === 0) throw new Error(`${provider.name} 未配置可用于${texts.purpose}的文字模型。`);
  const notes: string[] = [];
  for (const model of candidates) {
    const response = await sendChat(provider, request(model));
    if (isSuccess(response)) {
      const answer = chatAnswerText(await readChatCompletionBody(response));
      if (answer === "") throw new Error(texts.emptyAnswer);
      return build(answer, model);
    }
    const body = await bodyTextOf(response);
    notes.push(failureNote(model, response, body));
    if (!isModelNotFoundAnswer(response.status, body)) {
      throw failedAnswerError(response, body, `${texts.failurePrefix}：${model}`);
    }
  }
  throw new Error(texts.finalText(candidates, notes));
}

// ---------------------------------------------------------------------------
// Model list and connection test

export async function listProviderModels(provider: ProviderConfig): Promise<string[]> {
  const response = await requestProvider(provider, "models");
  if (!isSuccess(response)) throw await readFailedAnswer(response, "模型读取失败");
  const parsed = JSON.parse(await response.text()) as { data?: unknown } | null;
  const ids = listOf(parsed?.data).map((item) => {
    const entry = (item ?? {}) as { id?: unknown; name?: unknown };
    if (typeof entry.id === "string" && entry.id !== "") return entry.id;
    return typeof entry.name === "string" ? entry.name : "";
  });
  return uniqueTrimmed(ids).sort(compareZh);
}

export interface TextModelConnectionResult {
  content: string;
  durationMs: number;
  model: string;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function testTextModelConnection(provider: ProviderConfig): Promise<TextModelConnectionResult> {
  const tried: string[] = [];
  const notes: string[] = [];
  const attempt = async (models: string[]): Promise<TextModelConnectionResult | undefined> => {
    for (const model of models) {
      tried.push(model);
      const started = performance.now();
      const response = await sendChat(provider, {
        model,
        temperature: 0,
        system: "Return only OK.",
        user: "QAVO connection test",
        maxTokens: 24,
      });
      const durationMs = Math.round(performance.now() - started);
      if (isSuccess(response)) {
        const content = chatAnswerText(await readChatCompletionBody(response));
        return { content: content || "OK", durationMs, model };
      }
      const body = await bodyTextOf(response);
      notes.push(failureNote(model, response, body));
      if (!isModelNotFoundAnswer(response.status, body)) {
        throw failedAnswerError(response, body, `文字模型测试失败：${model}`);
      }
    }
    return undefined;
  };

  const first = await attempt(textModelCandidates(provider));
  if (first) return first;
  let listed: string[] = [];
  try {
    listed = await listProviderModels(provider);
  } catch (error) {
    notes.push(`读取模型列表失败：${errorText(error)}`);
  }
  const second = await attempt(listed.filter((m) => isTextCapableModel(m) && !tried.includes(m)));
  if (second) return second;
  if (tried.length > 0) {
    throw new Error(
      `文字模型测试失败：已尝试 ${tried.join("、")}，均不可用。请在系统设置中读取模型，并选择可用于 chat/completions 的文字模型。${recentErrors(notes)}`,
    );
  }
  throw new Error(`${provider.name} 未配置文字模型，请先读取模型或选择一个可用于 chat/completions 的文字模型。`);
}

// ---------------------------------------------------------------------------
// Lenient JSON of JSON-mode answers

export function parseLenientJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    const start = text.indexOf("{");
    const end = text.lastIndexOf("}");
    if (start < 0 || end <= start) throw new Error("模型返回内容不是有效 JSON。");
    return JSON.parse(text.slice(start, end + 1));
  }
}

/** The first named key holding a string; an empty string ends the search. */
function firstTextField(value: unknown, keys: readonly string[]): string {
  if (typeof value !== "object" || value === null) return "";
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(value, key)) continue;
    const found = (value as Record<string, unknown>)[key];
    if (typeof found === "string") return found.trim();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Prompt operations

const switchModelHint = "，均不可用。请在系统设置中选择可用的 LLM 文字模型。";

export async function generateRoiAnalysis(input: RoiAnalysisInput & { provider: ProviderConfig }): Promise<string> {
  const { provider } = input;
  const model = singleTextModel(provider);
  if (!model) throw new Error(`${provider.name} 未配置可用于文本分析的模型。`);
  const response = await sendChat(provider, {
    model,
    temperature: 0.2,
    system: roiAnalysisSystemMessage(input.agent),
    user: roiAnalysisUserMessage(input),
  });
  if (!isSuccess(response)) throw await readFailedAnswer(response, "AI 分析调用失败");
  const answer = chatAnswerText(await readChatCompletionBody(response));
  if (answer === "") throw new Error("AI 分析没有返回有效内容。");
  return answer;
}

export async function optimizeImageSuitePlan(
  provider: ProviderConfig,
  planRequest: unknown,
  agent?: AgentProfile | null,
): Promise<string> {
  return runCandidateLoop(
    provider,
    {
      purpose: "套图方案优化",
      emptyAnswer: "套图方案优化没有返回有效内容。",
      failurePrefix: "套图方案优化失败",
      finalText: (candidates) =>
        `套图方案优化失败：已尝试 ${candidates.join("、")}，${provider.name} 均返回模型不可用。请在系统设置中点击“读取模型”，选择可用的 LLM 文字模型。`,
    },
    (model) => ({
      model,
      temperature: 0.25,
      json: true,
      system: suitePlanSystemMessage(agent),
      user: JSON.stringify(planRequest),
    }),
    (answer) => answer,
  );
}

export async function optimizeMarketingPrompt(
  provider: ProviderConfig,
  input: MarketingInput,
): Promise<{ prompt: string; model: string }> {
  return runCandidateLoop(
    provider,
    {
      purpose: "营销生图智能优化",
      emptyAnswer: "营销生图智能优化没有返回有效 JSON。",
      failurePrefix: "营销生图智能优化失败",
      finalText: (candidates, notes) => `营销生图智能优化失败：已尝试 ${candidates.join("、")}${switchModelHint}${recentErrors(notes)}`,
    },
    (model) => ({
      model,
      temperature: 0.25,
      json: true,
      system: marketingPromptSystemMessage(input.agent),
      user: marketingPromptUserMessage(input),
    }),
    (answer, model) => {
      const prompt = firstTextField(parseLenientJson(answer), ["prompt", "imageBrief", "optimizedBrief", "imagePrompt", "optimizedPrompt"]);
      if (prompt === "") throw new Error("营销生图智能优化返回 JSON 缺少 prompt。");
      return { prompt, model };
    },
  );
}

export async function generateMarketingCaption(
  provider: ProviderConfig,
  input: MarketingInput,
): Promise<{ caption: string; model: string }> {
  return runCandidateLoop(
    provider,
    {
      purpose: "营销生图配文生成",
      emptyAnswer: "营销生图配文生成没有返回有效 JSON。",
      failurePrefix: "营销生图配文生成失败",
      finalText: (candidates, notes) => `营销生图配文生成失败：已尝试 ${candidates.join("、")}${switchModelHint}${recentErrors(notes)}`,
    },
    (model) => ({
      model,
      temperature: 0.45,
      json: true,
      system: marketingCaptionSystemMessage(input.agent),
      user: marketingCaptionUserMessage(input),
    }),
    (answer, model) => {
      const caption = firstTextField(parseLenientJson(answer), ["caption", "copy", "postCopy"]);
      if (caption === "") throw new Error("营销生图配文生成返回 JSON 缺少 caption。");
      return { caption, model };
    },
  );
}

export async function optimizeCustomRequirement(provider: ProviderConfig, input: CustomRequirementInput): Promise<string> {
  return runCandidateLoop(
    provider,
    {
      purpose: "定制要求优化",
      emptyAnswer: "定制要求优化没有返回有效内容。",
      failurePrefix: "定制要求优化失败",
      finalText: (candidates) => `定制要求优化失败：已尝试 ${candidates.join("、")}${switchModelHint}`,
    },
    (model) => ({
      model,
      temperature: 0.2,
      system: customRequirementSystemMessage(input.agent),
      user: customRequirementUserMessage(input),
    }),
    (answer) => stripCodeFence(answer),
  );
}

export interface GeneratedAgentProfile {
  name: string;
  description: string;
  kind: AgentKind;
  systemPrompt: string;
}

const agentKinds: readonly AgentKind[] = ["analysis", "prompt", "image", "video"];

function nonEmptyText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export async function generateAgentProfile(
  provider: ProviderConfig,
  request: Record<string, unknown>,
): Promise<GeneratedAgentProfile> {
  const model = singleTextModel(provider);
  if (!model) throw new Error(`${provider.name} 未配置可用于 Agent 优化的文字模型。`);
  const response = await sendChat(provider, {
    model,
    temperature: 0.25,
    json: true,
    system: agentProfileSystemMessage,
    user: JSON.stringify(request),
  });
  if (!isSuccess(response)) throw await readFailedAnswer(response, "Agent 优化失败");
  const answer = chatAnswerText(await readChatCompletionBody(response));
  if (answer === "") throw new Error("Agent 优化没有返回有效 JSON。");
  const parsed = parseLenientJson(answer);
  const fields = (typeof parsed === "object" && parsed !== null ? parsed : {}) as Record<string, unknown>;
  const kind = agentKinds.includes(fields.kind as AgentKind) ? (fields.kind as AgentKind) : "analysis";
  const name = nonEmptyText(fields.name) || "电商 Agent";
  const description = nonEmptyText(fields.description) || "负责指定电商场景的分析、生成或优化任务。";
  const keyword = typeof request?.keyword === "string" ? request.keyword : "";
  return {
    name,
    description,
    kind,
    systemPrompt: normalizeAgentDocument(fields.systemPrompt, { name, description, kind, keyword }),
  };
}
