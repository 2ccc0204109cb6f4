// A thin rule between the figures of a block.
export function Separator() {
  return <div class="my-1.5 border-t" style={{ borderColor: "var(--border-color)" }} />;
}
