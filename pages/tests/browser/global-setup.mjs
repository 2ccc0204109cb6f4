// One Chromium for the whole test run; each test file connects to it.
import { launchBrowserServer } from "./harness.mjs";

/** @param {{ provide: (key: string, value: unknown) => void }} project */
export default async function setup(project) {
  const server = await launchBrowserServer();
  project.provide("browserWsEndpoint", server.wsEndpoint());
  return async () => {
    await server.close();
  };
}
