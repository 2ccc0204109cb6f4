// The providers the API Keys tab offers a credential row for, in their order.
// codex has none: its login is the Codex panel's.
import { OPENCODE_CONSOLE } from "./sites";

export interface CredentialCatalogEntry {
  id: string;
  name: string;
  label: string;
  placeholder: string;
  docsUrl: string;
  steps: string[];
  note: string;
}

export const CREDENTIAL_CATALOG: readonly CredentialCatalogEntry[] = [
  {
    id: "anthropic",
    name: "Anthropic",
    label: "API Key",
    placeholder: "sk-ant-api03-...",
    docsUrl: "https://console.anthropic.com/settings/keys",
    steps: [
      "1. Go to console.anthropic.com → Settings → API Keys",
      '2. Click "Create Key" and copy it',
      "3. Paste below, click Test to verify, then Save",
    ],
    note: "Standard API keys work. Rate-limit headers show tokens/requests per minute.",
  },
  {
    id: "claude_code",
    name: "Claude Code",
    label: "OAuth Token (optional — auto-detected)",
    placeholder: "claude login 后自动检测",
    docsUrl: "https://claude.ai/settings/usage",
    steps: [
      "✨ Auto-detect: run `claude login` once — token read from local CLI",
      "Requires Claude Pro / Max subscription (claude.ai OAuth, not API key)",
      "Shows 5-hour and 7-day rolling quota windows",
    ],
    note: "Separate from Anthropic API Key — this tracks claude.ai subscription limits shared with Claude Code CLI.",
  },
  {
    id: "openai",
    name: "OpenAI",
    label: "API Key",
    placeholder: "sk-proj-...",
    docsUrl: "https://platform.openai.com/api-keys",
    steps: ["1. Go to platform.openai.com → API Keys", '2. Click "Create new secret key" and copy it', "3. Paste below then click Save"],
    note: "Standard project keys work. Usage fetched from the billing API.",
  },
  {
    id: "openrouter",
    name: "OpenRouter",
    label: "API Key",
    placeholder: "sk-or-v1-...",
    docsUrl: "https://openrouter.ai/settings/keys",
    steps: ["1. Go to openrouter.ai/settings/keys", '2. Click "Create Key" and copy it', "3. Paste below then click Save"],
    note: "Shows credit usage and remaining balance. Supports all OpenAI-compatible models.",
  },
  {
    id: "deepseek",
    name: "DeepSeek",
    label: "API Key",
    placeholder: "sk-...",
    docsUrl: "https://platform.deepseek.com/api_keys",
    steps: ["1. Go to platform.deepseek.com → API Keys", "2. Create a key and copy it", "3. Paste below then click Save"],
    note: "Tracks CNY wallet balance and remaining credits.",
  },
  {
    id: "kimi",
    name: "Kimi (月之暗面)",
    label: "API Key",
    placeholder: "sk-...",
    docsUrl: "https://platform.moonshot.cn/console",
    steps: ["1. Go to platform.moonshot.cn → Account / API Keys", "2. Create a key and copy it", "3. Paste below then click Save"],
    note: "Shows account balance (CNY) with voucher/cash breakdown. Set MOONSHOT_REGION=cn|ai if auto-detect picks wrong API host.",
  },
  {
    id: "zhipu",
    name: "智谱 GLM (Z.ai)",
    label: "API Key",
    placeholder: "API key from open.bigmodel.cn",
    docsUrl: "https://open.bigmodel.cn/dev/api/http-call/http-auth",
    steps: [
      "1. Go to open.bigmodel.cn → API Keys，创建并复制 Key",
      "2. Paste below then click Save",
      "3. 标准 API 余额：bigmodel.cn/finance-center/finance/overview",
    ],
    note: "标准 API 余额来自 bigmodel.cn 账户报表接口；消费明细见财务总览。",
  },
  {
    id: "cursor",
    name: "Cursor",
    label: "Session Token (optional — auto-detected)",
    placeholder: "Auto-detected from Cursor install, or paste WorkosCursorSessionToken",
    docsUrl: "https://cursor.com/settings",
    steps: [
      "✨ Auto-detect: If Cursor is installed, the token is read automatically from local install.",
      "Or manually: Open DevTools (Ctrl+Shift+I) on cursor.com → Application → Cookies → www.cursor.com",
      "Copy WorkosCursorSessionToken value, paste below, then Save",
    ],
    note: "Session token auto-read from local Cursor install when available.",
  },
  {
    id: "opencode",
    name: "OpenCode",
    label: "API Key",
    placeholder: "Bearer token from opencode.ai",
    docsUrl: "https://opencode.ai/docs/zh-cn/providers/",
    steps: [
      "1. In OpenCode TUI run /connect → OpenCode Zen",
      "2. Or copy key from OpenCode CLI after /connect",
      "3. Paste below then click Save",
      "4. Paste your workspace billing URL (or wrk_… ID) below",
    ],
    note: "Zen 消费来自本地日志统计；Billing URL 仅用于打开账单页。",
  },
];

export const OPENCODE_BILLING_PLACEHOLDER = `${OPENCODE_CONSOLE}/workspace/wrk_…/billing`;
