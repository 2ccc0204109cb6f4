// A provider's mark: its logo when it has one, else its letter in its colour, on
// a tile of the theme's own (white in light, the window's dark in dark).
import { providerMark } from "../lib/providerIcons";

export function ProviderIcon({ id, size = 24 }: { id: string; size?: number }) {
  const mark = providerMark(id);
  const padding = Math.max(2, Math.round(size * 0.12));
  return (
    <span
      class="provider-mark inline-flex shrink-0 items-center justify-center overflow-hidden border font-bold leading-none"
      style={{
        width: size,
        height: size,
        borderRadius: Math.round(size * 0.22),
        background: "var(--icon-tile)",
        borderColor: "var(--border-color)",
        "--mark-light": mark.color,
        "--mark-dark": mark.darkColor ?? mark.color,
        fontSize: size * 0.38,
        fontWeight: 700,
      }}
    >
      {mark.image ? (
        <img
          src={mark.image}
          alt=""
          draggable={false}
          style={{ width: size - 2 * padding, height: size - 2 * padding, objectFit: "contain" }}
        />
      ) : (
        mark.letter
      )}
    </span>
  );
}
