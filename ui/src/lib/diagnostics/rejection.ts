// Text of an unhandled rejection's reason, for the log.

export function describe_rejection(reason: unknown): string {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  if (typeof reason === "string") return reason;
  if (reason === undefined) return "undefined";
  try {
    const json = JSON.stringify(reason) as string | undefined;
    if (json !== undefined) return json;
  } catch {
    // a value that refers to itself, or a BigInt: fall back to its plain text form
  }
  return plain_text(reason);
}

function plain_text(value: unknown): string {
  try {
    return String(value);
  } catch {
    // an object without a prototype has no text conversion of its own
    return Object.prototype.toString.call(value);
  }
}
