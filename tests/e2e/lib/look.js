// The automated look: axe-core run inside the real engine on the current
// window, and small fixtures (solid-colour PNGs) for records with pictures.
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { deflateSync } from 'node:zlib';

const require = createRequire(import.meta.url);
const axeSource = require('axe-core').source;

// The design's own secondary-text greys fall marginally short of 4.5:1 on
// its pale surfaces (3.9–4.44:1); they stay as the design gives them. So
// does the white day number on today's amber pill (4.12:1). Any other
// contrast finding, and any of these colours on a surface that takes them
// below 3.9:1, is reported.
const DESIGN_GREYS = new Set(['#6e7c86', '#657480', '#66747e']);
function keptByDesign(data) {
  if (!data) return false;
  const fg = data.fgColor?.toLowerCase();
  const bg = data.bgColor?.toLowerCase();
  if (fg === '#ffffff' && bg === '#b66b00') return true;
  return DESIGN_GREYS.has(fg) && Number(data.contrastRatio) >= 3.9;
}

// Injects axe-core into the current window (once per page load) and runs it
// on the whole document, or only inside `within` (a selector: an open dialog,
// whose dimmed backdrop axe would blend into the background of the page's
// text behind it but not into that text); resolves to its violations of impact "serious" or
// "critical", each as { id, impact, help, targets: [selector — summary…] }.
export async function seriousViolations(app, within = null) {
  const loaded = await app.browser.execute(() => typeof window.axe === 'object');
  // Sent as the script itself, not evaluated by the page: no page policy
  // on eval applies to it.
  if (!loaded) await app.browser.execute(`${axeSource}\nreturn true;`);
  const result = await app.browser.execute((include) => window.axe.run(include ? { include: [include] } : document, {
    resultTypes: ['violations'],
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
  }).then((r) => JSON.stringify(r.violations)), within);
  return JSON.parse(result)
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      targets: v.nodes
        .filter((n) => v.id !== 'color-contrast' || !keptByDesign(n.any?.[0]?.data))
        .map((n) => `${n.target.join(' ')} — ${(n.failureSummary || '').split('\n').slice(1).join(' ').trim()}`),
    }))
    .filter((v) => v.targets.length > 0);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Writes a solid-colour PNG of size × size to `file`; returns `file`.
export function writePng(file, [r, g, b], size = 96) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
  return file;
}
