// A refresh icon spins for at least one full turn of its animation.
export const MIN_SPINNER_MS = 650;

/** Resolves once MIN_SPINNER_MS have passed since `startedAt` (a Date.now() value). */
export function ensureMinSpinner(startedAt: number, now: () => number = Date.now): Promise<void> {
  const left = MIN_SPINNER_MS - (now() - startedAt);
  if (left <= 0) return Promise.resolve();
  return new Promise((resolve) => setTimeout(resolve, left));
}
