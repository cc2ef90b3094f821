// Languages of any text inside the pictures. The option text is what is
// stored and shown; the short id and label feed the text rules of the prompts.

export interface SuiteLanguage {
  option: string;
  id: string;
  label: string;
  matchWords: readonly string[];
}

export const suiteLanguages: readonly SuiteLanguage[] = [
  { option: "简体中文 / Chinese Simplified / 中国大陆", id: "zh", label: "简体中文", matchWords: [] },
  { option: "英语 / English / 全球", id: "en", label: "英语 / English", matchWords: ["英语", "english"] },
  { option: "日语 / 日本語 / 日本", id: "ja", label: "日语 / 日本語", matchWords: ["日语", "日本", "日本語", "japanese"] },
  { option: "韩语 / 한국어 / 韩国", id: "ko", label: "韩语 / 한국어", matchWords: ["韩语", "한국", "korean"] },
  { option: "德语 / Deutsch / 欧盟", id: "de", label: "德语 / Deutsch", matchWords: ["德语", "deutsch", "german"] },
  { option: "法语 / Français / 欧盟", id: "fr", label: "法语 / Français", matchWords: ["法语", "français", "french"] },
  { option: "西班牙语 / Español / 全球", id: "es", label: "西班牙语 / Español", matchWords: ["西班牙", "español", "spanish"] },
  { option: "葡萄牙语 / Português / 巴西", id: "pt", label: "葡萄牙语 / Português", matchWords: ["葡萄牙", "português", "portuguese"] },
  { option: "俄语 / Русский / 俄罗斯", id: "ru", label: "俄语 / Русский", matchWords: ["俄语", "рус", "russian"] },
  { option: "印尼语 / Bahasa Indonesia / 印度尼西亚", id: "id", label: "印尼语 / Bahasa Indonesia", matchWords: ["印尼", "bahasa indonesia", "indonesian"] },
  { option: "泰语 / ไทย / 泰国", id: "th", label: "泰语 / ไทย", matchWords: ["泰语", "ไทย", "thai"] },
  { option: "越南语 / Tiếng Việt / 越南", id: "vi", label: "越南语 / Tiếng Việt", matchWords: ["越南", "tiếng việt", "vietnamese"] },
  { option: "马来语 / Bahasa Melayu / 马来西亚", id: "ms", label: "马来语 / Bahasa Melayu", matchWords: ["马来", "bahasa melayu", "malay"] },
  { option: "土耳其语 / Türkçe / 土耳其", id: "tr", label: "土耳其语 / Türkçe", matchWords: ["土耳其", "türkçe", "turkish"] },
  { option: "阿拉伯语 / العربية / 中东", id: "ar", label: "阿拉伯语 / العربية", matchWords: ["阿拉伯", "العربية", "arabic"] },
  { option: "印地语 / हिन्दी / 印度", id: "hi", label: "印地语 / हिन्दी", matchWords: ["印地", "हिन्दी", "hindi"] },
  { option: "意大利语 / Italiano / 意大利", id: "it", label: "意大利语 / Italiano", matchWords: ["意大利", "italiano", "italian"] },
  { option: "荷兰语 / Nederlands / 荷兰", id: "nl", label: "荷兰语 / Nederlands", matchWords: ["荷兰", "nederlands", "dutch"] },
  { option: "波兰语 / Polski / 波兰", id: "pl", label: "波兰语 / Polski", matchWords: ["波兰", "polski", "polish"] },
];

export const defaultSuiteLanguage = suiteLanguages[0].option;

// The first hit in this order wins; Chinese has no words and is the default.
const matchOrder = ["ru", "en", "ja", "ko", "de", "fr", "es", "pt", "id", "th", "vi", "ms", "tr", "ar", "hi", "it", "nl", "pl"];

const byId = new Map(suiteLanguages.map((language) => [language.id, language]));

/** The language a free option text names; no match gives Simplified Chinese. */
export function resolveSuiteLanguage(text: string): SuiteLanguage {
  const lower = text.toLowerCase();
  for (const id of matchOrder) {
    const language = byId.get(id);
    if (language && language.matchWords.some((word) => lower.includes(word))) return language;
  }
  return suiteLanguages[0];
}

// Short labels written by older versions of the draft.
const legacyLabels: Readonly<Record<string, number>> = {
  "简体中文 / 中国大陆": 0,
  "English / Global": 1,
  "日本語 / 日本": 2,
  "한국어 / 한국": 3,
  "Deutsch / EU": 4,
  "Français / EU": 5,
  "Español / Global": 6,
};

/** A stored language value as one of the options: empty or unknown → the first. */
export function normalizeSuiteLanguage(value: unknown): string {
  if (typeof value !== "string" || value === "") return defaultSuiteLanguage;
  if (suiteLanguages.some((language) => language.option === value)) return value;
  const legacy = Object.prototype.hasOwnProperty.call(legacyLabels, value) ? legacyLabels[value] : undefined;
  return legacy === undefined ? defaultSuiteLanguage : suiteLanguages[legacy].option;
}
