// Servers and proxies in front of a provider often answer a failure with an
// HTML page; a seller reads its visible words, never its markup.

const htmlMarker = /<(?:!doctype\s+html|html|head|body)\b/i;
// A whole text that is one element, e.g. "<h1>Bad Gateway</h1>".
const wholeElement = /^<([a-z][a-z0-9]*)\b[^>]*>[\s\S]*<\/\1\s*>$/i;

export function isHtmlText(text: string): boolean {
  const trimmed = text.trim();
  return htmlMarker.test(trimmed) || wholeElement.test(trimmed);
}

const namedEntities: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " " };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return namedEntities[name.toLowerCase()] ?? whole;
  });
}

function textOfMarkup(markup: string): string {
  return decodeEntities(markup.replace(/<[^>]*>/g, " "))
    .replace(/\s+/g, " ")
    .trim();
}

/** The words a browser would show: no tags, scripts, styles or head; entities decoded; white space collapsed. */
export function visibleTextOfHtml(html: string): string {
  const withoutHidden = html
    .replace(/<!--[\s\S]*?-->/g, " ")
    .replace(/<(script|style|noscript|template|head)\b[\s\S]*?<\/\1\s*>/gi, " ");
  const visible = textOfMarkup(withoutHidden);
  if (visible !== "") return visible;
  // A page that says something only in its title.
  const title = /<title\b[^>]*>([\s\S]*?)<\/title\s*>/i.exec(html);
  return title ? textOfMarkup(title[1]) : "";
}

/** A response body as it may appear in a failure text: an HTML page reduced to its visible text, anything else as it came. */
export function readableBodyText(body: string): string {
  return isHtmlText(body) ? visibleTextOfHtml(body) : body;
}
