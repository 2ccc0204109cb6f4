// What each provider's icon shows: kimi and zhipu have logo files of the page
// set; every other provider its letter in its colour; any other id (a fixed-cost
// subscription) "?" in the muted text colour.
import kimiLogo from "../assets/kimi.webp";
import zhipuLogo from "../assets/zhipu.svg";

export interface ProviderMark {
  letter: string;
  /** A colour value; the unknown mark uses the theme's muted text colour. */
  color: string;
  /** The letter's colour on the dark theme's tile, where `color` is too dark to read. */
  darkColor?: string;
  image?: string;
}

const MARKS: Record<string, ProviderMark> = {
  anthropic: { letter: "A", color: "#D97757" },
  claude_code: { letter: "C", color: "#D97757" },
  openai: { letter: "O", color: "#10A37F" },
  openrouter: { letter: "R", color: "#6366F1", darkColor: "#A5B4FC" },
  deepseek: { letter: "D", color: "#4D6BFE", darkColor: "#8DA2FF" },
  kimi: { letter: "K", color: "#000000", image: kimiLogo },
  zhipu: { letter: "Z", color: "#3366FF", image: zhipuLogo },
  cursor: { letter: "⌶", color: "#000000", darkColor: "#F1F5F9" },
  opencode: { letter: "</>", color: "#7C3AED", darkColor: "#B794F6" },
  codex: { letter: "X", color: "#10A37F" },
};

const UNKNOWN: ProviderMark = { letter: "?", color: "var(--text-muted)" };

export function providerMark(id: string): ProviderMark {
  return Object.prototype.hasOwnProperty.call(MARKS, id) ? MARKS[id] : UNKNOWN;
}
