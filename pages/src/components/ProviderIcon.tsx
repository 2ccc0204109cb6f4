// A provider's mark: its logo when it has one, else its letter in its colour, on
// a tile of the theme's own (white in light, the window's dark in dark). A faded
// mark (a provider not configured) draws its letter in the theme's grey for
// graphics and its logo in greys: set back, yet 3:1 on its tile like any other,
// which fading by opacity is not. The mark is a picture: the name beside it is
// what is read.
import { providerMark } from "../lib/providerIcons";

export function ProviderIcon({ id, size = 24, faded = false }: { id: string; size?: number; faded?: boolean }) {
  const mark = providerMark(id);
  const padding = Math.max(2, Math.round(size * 0.12));
  return (
    <span
      aria-hidden="true"
      data-mark-faded={faded || undefined}
      class="provider-mark inline-flex shrink-0 items-center justify-center overflow-hidden border font-bold leading-none"
      style={{
        width: size,
        height: size,
        borderRadius: Math.round(size * 0.22),
        background: "var(--icon-tile)",
        borderColor: "var(--border-color)",
        "--mark-light": faded ? "var(--graphic-grey)" : mark.color,
        "--mark-dark": faded ? "var(--graphic-grey)" : (mark.darkColor ?? mark.color),
        fontSize: size * 0.38,
        fontWeight: 700,
      }}
    >
      {mark.image ? (
        <img
          src={mark.image}
          alt=""
          draggable={false}
          style={{ width: size - 2 * padding, height: size - 2 * padding, objectFit: "contain", filter: faded ? "grayscale(1)" : undefined }}
        />
      ) : (
        mark.letter
      )}
    </span>
  );
}
