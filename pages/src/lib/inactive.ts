// A button that cannot act for now yet keeps the focus: a disabled button hands
// focus to the page body, so it is marked aria-disabled and its click dropped.
// Style its faded look with Tailwind's aria-disabled: variant.
export function inactiveWhile(inactive: boolean, onClick: () => void) {
  return { "aria-disabled": inactive ? ("true" as const) : undefined, onClick: inactive ? undefined : onClick };
}
