// Reading the time texts of the records. SQLite writes "YYYY-MM-DD HH:MM:SS" in
// UTC with no zone, which browsers would read as local time; RFC 3339 texts
// carry their zone. Anything else (a duration such as "6m0s", a bare number) is
// not a time: Date.parse would read some of those as odd dates.

const SQLITE_UTC = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/;
const ISO_INSTANT = /^\d{4}-\d{2}-\d{2}(?:[Tt ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:[Zz]|[+-]\d{2}:?\d{2})?)?$/;
const HAS_ZONE = /(?:[Zz]|[+-]\d{2}:?\d{2})$/;

/** Milliseconds since the epoch, or null when the text is absent or not a time. */
export function parseInstant(text: string | null | undefined): number | null {
  if (text == null) return null;
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const sqlite = SQLITE_UTC.exec(trimmed);
  let iso: string;
  if (sqlite) iso = `${sqlite[1]}T${sqlite[2]}Z`;
  else if (!ISO_INSTANT.test(trimmed)) return null;
  else if (trimmed.length === 10) iso = `${trimmed}T00:00:00Z`;
  else {
    iso = trimmed.replace(" ", "T");
    if (!HAS_ZONE.test(iso.slice(10))) iso += "Z";
  }
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? null : ms;
}

/** The local calendar date of an instant as YYYY-MM-DD. */
export function localDate(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** A record time as a local time of day in the system's locale ("" when not a time). */
export function formatTimeOfDay(text: string | null | undefined): string {
  const ms = parseInstant(text);
  return ms === null ? "" : new Date(ms).toLocaleTimeString();
}

/** A record time as a local date and time in the system's locale ("" when not a time). */
export function formatDateTime(text: string | null | undefined): string {
  const ms = parseInstant(text);
  return ms === null ? "" : new Date(ms).toLocaleString();
}
