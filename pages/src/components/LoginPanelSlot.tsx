// The login panel as the Claude Code and Codex panels embed it. The Codex panel's
// switch warning follows the Codex CLI's current login mode in the cached record.
import { useProviders } from "../hooks/data";
import { loginPanelInputs } from "../lib/cliLogin";
import { CliLoginPanel } from "./CliLoginPanel";

export function LoginPanelSlot({ providerId }: { providerId: "codex" | "claude_code" }) {
  const { data } = useProviders();
  const record = data.find((p) => p.provider_id === providerId);
  return <CliLoginPanel {...loginPanelInputs(providerId, record)} />;
}
