// A small upper-case heading in the muted text colour.
export function SectionLabel({ children }: { children: string }) {
  return (
    <div class="mb-1.5 text-[10px] font-semibold uppercase tracking-wide" style={{ color: "var(--text-muted)" }}>
      {children}
    </div>
  );
}
