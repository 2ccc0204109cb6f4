// A plain list of provider records: icon, name and the record's error text.
import type { ProviderData } from "../ipc/records";
import { providerMark } from "../lib/providerIcons";
import { isNotConfigured } from "../lib/providers";

function Mark({ id, size = 22 }: { id: string; size?: number }) {
  const mark = providerMark(id);
  return (
    <span
      class="inline-flex shrink-0 items-center justify-center overflow-hidden border font-bold"
      style={{
        width: size,
        height: size,
        borderRadius: Math.round(size * 0.22),
        background: "#ffffff",
        borderColor: "var(--border-color)",
        color: mark.color,
        fontSize: size * 0.38,
      }}
    >
      {mark.image ? <img src={mark.image} alt="" draggable={false} class="h-full w-full object-contain p-0.5" /> : mark.letter}
    </span>
  );
}

export function ProviderList({ providers }: { providers: ProviderData[] }) {
  return (
    <ul class="m-0 flex list-none flex-col gap-2 p-0">
      {providers.map((p) => (
        <li
          key={p.provider_id}
          data-provider-id={p.provider_id}
          class="flex items-center gap-2 rounded-lg border p-3"
          style={{
            background: "var(--bg-card)",
            borderColor: "var(--border-color)",
            opacity: isNotConfigured(p) ? 0.45 : 1,
          }}
        >
          <Mark id={p.provider_id} />
          <div class="min-w-0 flex-1">
            <div class="truncate text-sm font-semibold">{p.display_name}</div>
            {p.error && !isNotConfigured(p) && (
              <div class="truncate text-xs" style={{ color: "var(--red)" }}>
                {p.error}
              </div>
            )}
          </div>
        </li>
      ))}
    </ul>
  );
}
