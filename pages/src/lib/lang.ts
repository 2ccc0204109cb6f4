// The language of a text the pages show: the page is English, and an element
// holding Chinese says so (lang="zh-CN") so that a screen reader reads it with
// Chinese rules. A text with any Han character is Chinese, English names in it
// included ("打开 Anthropic Billing →").
export const CHINESE = "zh-CN";
/** For a code or an English name inside Chinese text. */
export const ENGLISH = "en";
const HAN = /\p{Script=Han}/u;

export function isChinese(text: string | null | undefined): boolean {
  return typeof text === "string" && HAN.test(text);
}

/** The lang attribute for an element holding `text`: "zh-CN" for Chinese, else none (the page's English). */
export function langOf(text: string | null | undefined): typeof CHINESE | undefined {
  return isChinese(text) ? CHINESE : undefined;
}
