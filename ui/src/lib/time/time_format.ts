// Date, time and duration texts of the page: en-US, 24-hour clock 00-23, local time zone.
// Times are milliseconds since the Unix epoch.

const MS_PER_MINUTE = 60_000;
const MINUTES_PER_DAY = 1_440;

// The texts are fixed en-US patterns, written out from the local calendar fields: building Intl
// formatters at start-up costs the page tens of milliseconds and megabytes of locale data.
const MONTH_ABBREVIATIONS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function local_date(ms: number): Date {
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) throw new RangeError("Invalid time value");
  return date;
}

function two_digits(value: number): string {
  return value < 10 ? `0${value}` : `${value}`;
}

function clock_of(date: Date): string {
  return `${two_digits(date.getHours())}:${two_digits(date.getMinutes())}`;
}

function month_day_of(date: Date): string {
  return `${MONTH_ABBREVIATIONS[date.getMonth()]} ${date.getDate()}`;
}

// Reads like 09:05.
export function format_clock(ms: number): string {
  return clock_of(local_date(ms));
}

// Reads like Jan 5, 14:30.
export function format_month_day_time(ms: number): string {
  const date = local_date(ms);
  return `${month_day_of(date)}, ${clock_of(date)}`;
}

function same_local_day(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Reads like 09:05 for a time on the local day of `now`, like Jan 5, 14:30 on any other day: a
// bare clock two days ahead would read as a time already past.
export function format_clock_with_date(ms: number, now: number = Date.now()): string {
  const date = local_date(ms);
  return same_local_day(date, new Date(now)) ? clock_of(date) : `${month_day_of(date)}, ${clock_of(date)}`;
}

// The hour alone, two digits: reads like 14.
export function format_hour(ms: number): string {
  return two_digits(local_date(ms).getHours());
}

// Reads like Jan.
export function format_month(ms: number): string {
  return MONTH_ABBREVIATIONS[local_date(ms).getMonth()]!;
}

// Reads like Jan 5.
export function format_month_day(ms: number): string {
  return month_day_of(local_date(ms));
}

// Reads like 2d 4h, 1h 30m or 45m; anything under two minutes (zero and negatives too) reads 1m.
export function format_duration(ms: number): string {
  const minutes = Number.isFinite(ms) ? Math.max(1, Math.floor(ms / MS_PER_MINUTE)) : 1;
  const days = Math.floor(minutes / MINUTES_PER_DAY);
  const hours = Math.floor((minutes % MINUTES_PER_DAY) / 60);
  const rest = minutes % 60;
  if (days > 0) return hours > 0 ? `${days}d ${hours}h` : `${days}d`;
  if (hours > 0) return rest > 0 ? `${hours}h ${rest}m` : `${hours}h`;
  return `${rest}m`;
}

// ISO 8601 date-time: date, "T" or a space, hours and minutes, optional seconds and fraction, and
// an optional zone ("Z", +hh:mm, +hhmm or +hh). Without a zone the time is local.
const ISO_DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?$/;

function days_in_month(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// Milliseconds of an ISO 8601 date-time text; NaN when absent or not such a text.
export function parse_date_time(text: string | null | undefined): number {
  if (typeof text !== "string") return Number.NaN;
  const match = ISO_DATE_TIME.exec(text.trim());
  if (!match) return Number.NaN;
  const [year, month, day, hour, minute] = match.slice(1, 6).map(Number) as [
    number,
    number,
    number,
    number,
    number,
  ];
  const second = match[6] === undefined ? 0 : Number(match[6]);
  const millis = match[7] === undefined ? 0 : Number(match[7].padEnd(3, "0").slice(0, 3));
  const valid =
    month >= 1 &&
    month <= 12 &&
    day >= 1 &&
    day <= days_in_month(year, month) &&
    hour <= 23 &&
    minute <= 59 &&
    second <= 59;
  if (!valid) return Number.NaN;

  const has_offset = match[9] !== undefined;
  if (match[8] === undefined && !has_offset) {
    const local = new Date(year, month - 1, day, hour, minute, second, millis);
    local.setFullYear(year); // years below 100 would otherwise map to 19xx
    return local.getTime();
  }
  const utc = new Date(Date.UTC(year, month - 1, day, hour, minute, second, millis));
  utc.setUTCFullYear(year);
  if (!has_offset) return utc.getTime();
  const offset_hours = Number(match[10]);
  const offset_minutes = match[11] === undefined ? 0 : Number(match[11]);
  if (offset_hours > 23 || offset_minutes > 59) return Number.NaN;
  const sign = match[9] === "-" ? -1 : 1;
  return utc.getTime() - sign * (offset_hours * 60 + offset_minutes) * MS_PER_MINUTE;
}
