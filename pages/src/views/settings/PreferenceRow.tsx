// A preference: label and description on the left, its control on the right.
import type { ComponentChildren } from "preact";

export function PreferenceRow({ label, description, children }: { label: string; description: string; children: ComponentChildren }) {
  return (
    <li
      class="flex items-center justify-between gap-4 border-b px-3 py-3 last:border-b-0"
      style={{ background: "var(--bg-card)", borderColor: "var(--border-color)" }}
    >
      <div class="min-w-0">
        <div class="text-sm font-medium">{label}</div>
        <div class="text-xs" style={{ color: "var(--text-muted)" }}>
          {description}
        </div>
      </div>
      <div class="shrink-0">{children}</div>
    </li>
  );
}
