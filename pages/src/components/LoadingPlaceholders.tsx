// Three pulsing boxes shown while the first read of the providers runs.
export function LoadingPlaceholders({ height }: { height: number }) {
  return (
    <div class="flex flex-col gap-2" aria-busy="true" data-loading>
      {[0, 1, 2].map((i) => (
        <div key={i} class="animate-pulse rounded-lg" style={{ height, background: "var(--bg-secondary)" }} />
      ))}
    </div>
  );
}
