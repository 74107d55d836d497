// A message shown after an action, in a polite live region so that screen readers announce it.
// The region is always present; only its content changes.
export function StatusMessage({ className, message }: { className: string; message: string | null }) {
  return (
    <div role="status" aria-live="polite">
      {message ? <p className={className}>{message}</p> : null}
    </div>
  );
}
