// A focused number field for editing a figure in place: Enter or leaving the
// field commits its text (saying which of the two), Escape cancels; either ends
// the edit exactly once.
import { useEffect, useRef } from "react";

export function InlineNumberField({
  initial,
  label,
  class: className,
  onCommit,
  onCancel,
}: {
  initial: string;
  label: string;
  class: string;
  onCommit: (text: string, byKeyboard: boolean) => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const end = (commit: boolean, byKeyboard: boolean) => {
    if (ended.current) return;
    ended.current = true;
    if (commit) onCommit(input.current?.value ?? "", byKeyboard);
    else onCancel();
  };
  return (
    <input
      ref={input}
      type="number"
      step="any"
      aria-label={label}
      class={`rounded border px-1 py-0.5 font-mono text-xs tabular-nums ${className}`}
      style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-primary)" }}
      defaultValue={initial}
      onKeyDown={(e) => {
        if (e.key === "Enter") end(true, true);
        else if (e.key === "Escape") end(false, true);
      }}
      onBlur={() => end(true, false)}
    />
  );
}
