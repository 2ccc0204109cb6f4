// File helpers for the TypeScript tests (which have no Node type declarations):
// look into and write to a running program's throw-away HOME.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

/** @param {string} home @param {string} rel */
export function homeFileExists(home, rel) {
  return existsSync(join(home, rel));
}

/** @param {string} home @param {string} rel */
export function readHomeFile(home, rel) {
  return readFileSync(join(home, rel), "utf8");
}

/** Writes a file under HOME, its folders made as needed; `executable` makes it a program. */
/** @param {string} home @param {string} rel @param {string} text @param {boolean} [executable] */
export function writeHomeFile(home, rel, text, executable = false) {
  const file = join(home, rel);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
  if (executable) chmodSync(file, 0o755);
}
