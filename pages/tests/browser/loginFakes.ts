// A Codex CLI set-up in API-key mode and fake `codex` programs for the device login.
import { writeHomeFile } from "./files.mjs";

export const DEVICE_CODE = "WXYZ-56789";

/** The Codex CLI holding an OpenAI key: codex is configured and a plan login needs the switch. */
export const CODEX_API_KEY_LOGIN = {
  ".codex/auth.json": JSON.stringify({ auth_mode: "apikey", OPENAI_API_KEY: "sk-proj-codexcli-0000000001" }),
};

/** What the Codex CLI writes once the device login went through. */
export function completeCodexPlanLogin(home: string) {
  writeHomeFile(home, ".codex/auth.json", JSON.stringify({ auth_mode: "chatgpt", tokens: { access_token: "at-1", account_id: "acc-1" } }));
}

/** A `codex` on PATH whose device login prints its code as the real one does and leaves; nothing logs in. */
export function installFakeCodex(home: string) {
  writeHomeFile(
    home,
    "bin/codex",
    `#!/bin/sh
if [ "$1" = login ] && [ "$2" = --device-auth ]; then
  printf 'Follow these steps to sign in with ChatGPT using device code authorization:\\n\\n'
  printf '1. Open this link in your browser and sign in to your account\\n   https://auth.openai.com/codex/device\\n\\n'
  printf '2. Enter this one-time code \\033[94m(expires in 15 minutes)\\033[0m\\n   \\033[94m${DEVICE_CODE}\\033[0m\\n'
  exit 0
fi
exit 2
`,
    true,
  );
}
