// Servers and proxies in front of a provider often answer a failure with an
// HTML page; a seller reads its visible words, never its markup.
//
// A failed reply may be many megabytes of anything, so the body is read in one forward
// scan: every search for a closer starts where the last one for the same closer left off,
// and an opener whose closer is missing is never looked at again from the start.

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

interface Found {
  index: number;
  end: number;
}

/**
 * The first match of `pattern` (a global regular expression) at or after a position. Positions
 * asked for never go back, so an answer is reused until the scan passes it, and a pattern
 * that is absent from the rest of the text is searched for once.
 */
function forwardFinder(text: string, pattern: RegExp): (from: number) => Found | null {
  let searchedFrom = -1;
  let last: Found | null = null;
  return (from) => {
    if (searchedFrom >= 0 && from >= searchedFrom && (last === null || from <= last.index)) return last;
    pattern.lastIndex = from;
    const match = pattern.exec(text);
    searchedFrom = from;
    last = match ? { index: match.index, end: match.index + match[0].length } : null;
    return last;
  };
}

// Elements whose content a browser never shows; the first three are raw text, so an
// unclosed one hides the rest of the page, while an unclosed head or template only loses its tag.
const hiddenOpener = /<(script|style|noscript|template|head)\b/iy;
const rawTextElements = new Set(["script", "style", "noscript"]);
// What a browser takes for markup: "<" before a letter, "/", "!" or "?"; any other "<" is text.
const markupOpener = /[a-z/!?]/i;

/** The text of `markup` with its tags (and, with `dropHidden`, comments and hidden elements) replaced by spaces. */
function textOutsideTags(markup: string, dropHidden: boolean): string {
  const pieces: string[] = [];
  const tagEnd = forwardFinder(markup, />/g);
  const commentEnd = forwardFinder(markup, /-->/g);
  const closers = new Map<string, (from: number) => Found | null>();
  const closerOf = (name: string) => {
    let finder = closers.get(name);
    if (!finder) {
      finder = forwardFinder(markup, new RegExp(`</${name}\\s*>`, "gi"));
      closers.set(name, finder);
    }
    return finder;
  };

  let at = 0;
  while (at < markup.length) {
    const open = markup.indexOf("<", at);
    if (open < 0) {
      pieces.push(markup.slice(at));
      break;
    }
    pieces.push(markup.slice(at, open));
    if (!markupOpener.test(markup.charAt(open + 1))) {
      pieces.push("<");
      at = open + 1;
      continue;
    }
    pieces.push(" ");
    if (dropHidden && markup.startsWith("<!--", open)) {
      // An unclosed comment runs to the end of the page, as in a browser.
      at = commentEnd(open + 4)?.end ?? markup.length;
      continue;
    }
    if (dropHidden) {
      hiddenOpener.lastIndex = open;
      const hidden = hiddenOpener.exec(markup);
      if (hidden) {
        const name = hidden[1].toLowerCase();
        const closer = closerOf(name)(open + hidden[0].length);
        if (closer) {
          at = closer.end;
          continue;
        }
        if (rawTextElements.has(name)) break;
      }
    }
    // A tag without its ">" runs to the end of the page.
    at = tagEnd(open + 1)?.end ?? markup.length;
  }
  return pieces.join("");
}

function readableText(text: string): string {
  return decodeEntities(text).replace(/\s+/g, " ").trim();
}

/** The content of the page's first title element, if it is closed. */
function titleOf(html: string): string | null {
  const opener = /<title\b/i.exec(html);
  if (!opener) return null;
  const contentStart = html.indexOf(">", opener.index + opener[0].length);
  if (contentStart < 0) return null;
  const closer = /<\/title\s*>/gi;
  closer.lastIndex = contentStart + 1;
  const close = closer.exec(html);
  return close ? html.slice(contentStart + 1, close.index) : null;
}

/** The words a browser would show: no tags, scripts, styles or head; entities decoded; white space collapsed. */
export function visibleTextOfHtml(html: string): string {
  const visible = readableText(textOutsideTags(html, true));
  if (visible !== "") return visible;
  // A page that says something only in its title.
  const title = titleOf(html);
  return title === null ? "" : readableText(textOutsideTags(title, false));
}

/** A response body as it may appear in a failure text: an HTML page reduced to its visible text, anything else as it came. */
export function readableBodyText(body: string): string {
  return isHtmlText(body) ? visibleTextOfHtml(body) : body;
}
