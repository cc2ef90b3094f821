// One collator for every locale-ordered list of the AI layer, so provider
// names, model ids and agent names sort the same way everywhere.
export const zhCollator = new Intl.Collator("zh-CN");

export function compareZh(a: string, b: string): number {
  return zhCollator.compare(a, b);
}
