// The formatting functions every view shares.
import { localDate, parseInstant } from "./time";

const NUDGE = 1e-9;
const MAX_NUDGE = 1e-6;

/**
 * `x` rounded to `decimals` places, half away from zero. The scaled magnitude is
 * nudged up by a relative 1e-9 first, so a decimal half that binary cannot hold
 * exactly (1.005, 150.25 as 601/400·100) still rounds up; the nudge never exceeds
 * a millionth of the last digit, so large amounts (99,999,999.99) keep their
 * cents. The native alert texts round the same way, so a card and an alert never
 * show one figure two ways.
 */
export function roundHalfAway(x: number, decimals: number): number {
  const scale = 10 ** decimals;
  const v = Math.abs(x) * scale;
  const n = Math.floor(v + Math.min(v * NUDGE, MAX_NUDGE) + 0.5);
  return n === 0 ? 0 : (Math.sign(x) * n) / scale;
}

/** Symbols written before the amount; any other code is written as itself and a space. */
const CURRENCY_SYMBOLS: Record<string, string> = { USD: "$", CNY: "¥", EUR: "€", GBP: "£" };
/** Amounts smaller than this in size, and not zero, read "<{symbol}0.01". */
const TINY_AMOUNT = 0.005;

function currencySymbol(currency: string): string {
  return CURRENCY_SYMBOLS[currency] ?? `${currency} `;
}

/** A whole number of at least 0 with a comma every three digits. */
function groupThousands(whole: number): string {
  return String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/**
 * Every currency alike: the sign before the symbol ("-$15.00", "-¥10.50"), comma
 * thousands separators, exactly two decimals, and a non-zero amount under half a
 * cent in size as "<$0.01" / "<¥0.01". USD when no currency is given.
 */
export function formatMoney(amount: number, currency: string = "USD"): string {
  const symbol = currencySymbol(currency);
  if (amount === 0) return `${symbol}0.00`;
  if (Math.abs(amount) < TINY_AMOUNT) return `<${symbol}0.01`;
  const cents = Math.round(Math.abs(roundHalfAway(amount, 2)) * 100);
  const text = `${groupThousands(Math.floor(cents / 100))}.${String(cents % 100).padStart(2, "0")}`;
  return `${amount < 0 ? "-" : ""}${symbol}${text}`;
}

/** A share in percent with one decimal: 150.25 → "150.3%". */
export function formatPercent(percent: number): string {
  return `${roundHalfAway(percent, 1).toFixed(1)}%`;
}

/** The share `used` is of `limit`, as `formatPercent` writes it. */
export function formatShare(used: number, limit: number): string {
  return formatPercent((used * 100) / limit);
}

interface Unit {
  size: number;
  suffix: string;
  /** The shown value at which the figure is written in the next larger unit instead. */
  promoteAt?: number;
}

/**
 * n in the largest unit it reaches (units largest first), with one decimal; a
 * figure whose rounding reaches the unit's promotion point is written in the next
 * larger unit (999,950 → "1.0M", not "1000.0k"). Below the smallest unit, n is
 * rounded to a whole number.
 */
function compactIn(n: number, units: readonly Unit[]): string {
  const i = units.findIndex((u) => Math.abs(n) >= u.size);
  if (i < 0) return String(roundHalfAway(n, 0));
  const { size, suffix, promoteAt } = units[i];
  const shown = roundHalfAway(n / size, 1);
  const bigger = units[i - 1];
  if (bigger && promoteAt !== undefined && Math.abs(shown) >= promoteAt)
    return `${roundHalfAway(n / bigger.size, 1).toFixed(1)}${bigger.suffix}`;
  return `${shown.toFixed(1)}${suffix}`;
}

const COMPACT_UNITS: readonly Unit[] = [
  { size: 1_000_000_000, suffix: "B" },
  { size: 1_000_000, suffix: "M", promoteAt: 1000 },
  { size: 1_000, suffix: "k", promoteAt: 1000 },
];
// 9,999.9 stays "10.0k": the 万 begins at 10k, so k needs no promotion.
const CN_UNITS: readonly Unit[] = [
  { size: 100_000_000, suffix: "亿" },
  { size: 10_000, suffix: "万", promoteAt: 10_000 },
  { size: 1_000, suffix: "k" },
];

/** 950 → "950", 1500 → "1.5k", 999,950 → "1.0M", 2e9 → "2.0B". */
export function formatCompact(n: number): string {
  return compactIn(n, COMPACT_UNITS);
}

/** Token counts in the Chinese units: 亿 (10^8), 万 (10^4), then k; 99,999,999 → "1.0亿". */
export function formatTokensCn(n: number): string {
  return compactIn(n, CN_UNITS);
}

export function formatTokenCount(n: number): string {
  return `${formatTokensCn(n)} tokens`;
}

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

/**
 * "{local date} · {relative}重置", or "{date} · 即将重置" for a time that has
 * passed; "" when the time is absent or not a time.
 */
export function formatResetTime(resetsAt: string | null | undefined, now: number = Date.now()): string {
  const at = parseInstant(resetsAt);
  if (at === null) return "";
  const date = localDate(at);
  const d = at - now;
  if (d <= 0) return `${date} · 即将重置`;
  const h = Math.floor(d / HOUR_MS);
  const m = Math.floor((d % HOUR_MS) / MINUTE_MS);
  let relative: string;
  if (h >= 24) {
    const days = Math.floor(h / 24);
    const hours = h % 24;
    relative = hours === 0 ? `${days} 天后` : `${days} 天 ${hours} 小时后`;
  } else if (h > 0) {
    relative = `${h} 小时 ${m} 分钟后`;
  } else {
    relative = `${m} 分钟后`;
  }
  return `${date} · ${relative}重置`;
}

const chartDate = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", timeZone: "UTC" });

/** A history date (YYYY-MM-DD) as "Jan 5"; the date itself, whatever the local zone. */
export function formatChartDate(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return date;
  return chartDate.format(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
}
