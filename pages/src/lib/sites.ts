// Web addresses the settings pages open or name: the providers' consoles and
// guides, and the Codex device-authorisation page the native side also opens.
export const CODEX_DEVICE_PAGE = "https://auth.openai.com/codex/device";
export const OPENCODE_CONSOLE = "https://opencode.ai";
