// What each provider's icon shows: kimi and zhipu have logo files of the page
// set; every other provider its letter in its colour; any other id (a fixed-cost
// subscription) "?" in the muted text colour.
import kimiLogo from "../assets/kimi.webp";
import zhipuLogo from "../assets/zhipu.svg";

export interface ProviderMark {
  letter: string;
  /** A colour value; the unknown mark uses the theme's muted text colour. */
  color: string;
  image?: string;
}

const MARKS: Record<string, ProviderMark> = {
  anthropic: { letter: "A", color: "#D97757" },
  claude_code: { letter: "C", color: "#D97757" },
  openai: { letter: "O", color: "#10A37F" },
  openrouter: { letter: "R", color: "#6366F1" },
  deepseek: { letter: "D", color: "#4D6BFE" },
  kimi: { letter: "K", color: "#000000", image: kimiLogo },
  zhipu: { letter: "Z", color: "#3366FF", image: zhipuLogo },
  cursor: { letter: "⌶", color: "#000000" },
  opencode: { letter: "</>", color: "#7C3AED" },
  codex: { letter: "X", color: "#10A37F" },
};

const UNKNOWN: ProviderMark = { letter: "?", color: "var(--text-muted)" };

export function providerMark(id: string): ProviderMark {
  return Object.prototype.hasOwnProperty.call(MARKS, id) ? MARKS[id] : UNKNOWN;
}
