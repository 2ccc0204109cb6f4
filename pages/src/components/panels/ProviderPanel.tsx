// The panel of a provider that has one; null for any other id.
import type { ProviderData } from "../../ipc/records";
import { isNotConfigured } from "../../lib/providers";
import { AnthropicPanel } from "./AnthropicPanel";
import { ClaudeCodePanel } from "./ClaudeCodePanel";
import { CodexPanel } from "./CodexPanel";
import { CursorPanel } from "./CursorPanel";
import { DeepSeekPanel } from "./DeepSeekPanel";
import { KimiPanel } from "./KimiPanel";
import { OpenCodePanel } from "./OpenCodePanel";
import { OpenRouterPanel } from "./OpenRouterPanel";
import { ZhipuPanel } from "./ZhipuPanel";

/**
 * Panels that show only what the provider's service answered: without a
 * credential nothing was asked, and their "no figures returned" text would read
 * as a failed read. The card's not-configured line says what is true.
 */
const ANSWER_ONLY_PANELS = new Set(["deepseek", "kimi", "zhipu", "cursor"]);

export function ProviderPanel({ record }: { record: ProviderData }) {
  const rows = record.quotas;
  if (ANSWER_ONLY_PANELS.has(record.provider_id) && isNotConfigured(record) && rows.length === 0) return null;
  switch (record.provider_id) {
    case "anthropic":
      return <AnthropicPanel billing={record.billing} rows={rows} />;
    case "openrouter":
      return <OpenRouterPanel billing={record.billing} rows={rows} />;
    case "deepseek":
      return <DeepSeekPanel rows={rows} />;
    case "kimi":
      return <KimiPanel rows={rows} />;
    case "zhipu":
      return <ZhipuPanel rows={rows} />;
    case "cursor":
      return <CursorPanel rows={rows} />;
    case "claude_code":
      return <ClaudeCodePanel rows={rows} />;
    case "codex":
      return <CodexPanel rows={rows} billingUrl={record.billing_url} displayName={record.display_name} />;
    case "opencode":
      return <OpenCodePanel rows={rows} billingUrl={record.billing_url} />;
    default:
      return null;
  }
}
