// Which provider and model the image tools use, and the ones they can drive:
// only the task-style image interface of these providers is wired up.
import { firstProviderRoute, type ProviderRoute, type ProviderRouteContext } from "../../../ai/providerRouter";
import type { ProviderConfig } from "../../../domain/providers";

export const supportedImageProviderIds = ["apimart", "apimart-mirror", "evolink"] as const;

/** Handed to the batch runner: ask every 5 s, give up after 30 minutes. */
export const imageToolPollOptions = { intervalMs: 5000, maxDurationMs: 1_800_000 } as const;

export function isSupportedImageProvider(providerId: string | undefined | null): boolean {
  return typeof providerId === "string" && (supportedImageProviderIds as readonly string[]).includes(providerId);
}

export interface ImageToolRoutes {
  /** Absent when no provider is configured for pictures. */
  imageRoute?: ProviderRoute;
  /** The route's provider, else the context's own. */
  provider: ProviderConfig;
  /** The route's model, else the provider's image model, else "". */
  model: string;
  /** For the text assists. */
  textRoute?: ProviderRoute;
  /** The text route's model, else its provider's llm model, else "". */
  textModel: string;
}

export type ImageToolRouteContext = ProviderRouteContext & { provider: ProviderConfig };

/** Provider and model shown for a chosen image route (or none). */
export function shownImageProvider(route: ProviderRoute | undefined, context: ImageToolRouteContext): { provider: ProviderConfig; model: string } {
  const provider = route?.provider ?? context.provider;
  const model = route?.model || provider.imageModel || "";
  return { provider, model };
}

/**
 * The routes of a tool. A route to a provider these tools cannot drive counts
 * as "not configured" unless the tool picks among all routes itself
 * (`imageRoute` given).
 */
export function resolveImageToolRoutes(context: ImageToolRouteContext, imageRoute?: ProviderRoute | null): ImageToolRoutes {
  let route: ProviderRoute | undefined;
  if (imageRoute === undefined) {
    const first = firstProviderRoute(context, "image");
    route = first && isSupportedImageProvider(first.provider.id) ? first : undefined;
  } else {
    route = imageRoute ?? undefined;
  }
  const shown = shownImageProvider(route, context);
  const textRoute = firstProviderRoute(context, "llm");
  return {
    imageRoute: route,
    provider: shown.provider,
    model: shown.model,
    textRoute,
    textModel: textRoute ? textRoute.model || textRoute.provider.llmModel || "" : "",
  };
}

export function providerLabel(provider: Pick<ProviderConfig, "id" | "name"> | undefined): string {
  if (!provider) return "";
  return typeof provider.name === "string" && provider.name.trim() !== "" ? provider.name : provider.id;
}
