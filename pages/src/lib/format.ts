// The formatting functions every view shares.
import { localDate, parseInstant } from "./time";

const usd = new Intl.NumberFormat("en-US", {
  style: "currency",
  currency: "USD",
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

/**
 * CNY as "¥" and two decimals without grouping; anything else as US dollars with
 * two decimals and thousands separators. Only amounts strictly between 0 and 0.01
 * read "<$0.01"; a negative amount keeps its sign ("-$5.00").
 */
export function formatMoney(amount: number, currency: string = "USD"): string {
  if (currency === "CNY") return `¥${amount.toFixed(2)}`;
  if (currency !== "USD") return otherCurrency(amount, currency);
  if (amount === 0) return "$0.00";
  if (amount > 0 && amount < 0.01) return "<$0.01";
  return usd.format(amount);
}

/** Any other code: its own symbol where US English has one (€50.00), else the code (CHF 50.00). */
function otherCurrency(amount: number, code: string): string {
  try {
    return new Intl.NumberFormat("en-US", { style: "currency", currency: code, currencyDisplay: "narrowSymbol" }).format(amount);
  } catch {
    return `${code} ${amount.toFixed(2)}`;
  }
}

/** 950 → "950", 1500 → "1.5k", 2000000 → "2.0M". */
export function formatCompact(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return n.toFixed(0);
}

/** Token counts in the Chinese units: 亿 (10^8), 万 (10^4), then k. */
export function formatTokensCn(n: number): string {
  if (n >= 100_000_000) return `${(n / 100_000_000).toFixed(1)}亿`;
  if (n >= 10_000) return `${(n / 10_000).toFixed(1)}万`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(Math.round(n));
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
