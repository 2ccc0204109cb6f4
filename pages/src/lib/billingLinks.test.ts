import { describe, expect, it } from "vitest";
import {
  CHATGPT_CODEX_USAGE_URL,
  KIMI_INTL_ACCOUNT_URL,
  OPENAI_USAGE_URL,
  OPENCODE_ZEN_URL,
  OPENROUTER_CREDITS_URL,
  billingLinkLabel,
  billingLinkTarget,
  isWorkspaceBillingUrl,
  normalizeOpencodeBillingUrl,
} from "./billingLinks";
import { quotaRow } from "./testRecords";

const WORKSPACE_PAGE = "https://opencode.ai/workspace/wrk_01ABC/billing";

describe("normalizeOpencodeBillingUrl", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    [null, ""],
    ["  https://example.com/workspace/w/billing ", "https://example.com/workspace/w/billing"],
    ["http://localhost:3000/x", "http://localhost:3000/x"],
    [" wrk_01ABC ", WORKSPACE_PAGE],
    ["opencode.ai/billing", "opencode.ai/billing"],
  ])("%j → %j", (text, url) => {
    expect(normalizeOpencodeBillingUrl(text)).toBe(url);
  });

  it("isWorkspaceBillingUrl needs both parts", () => {
    expect([WORKSPACE_PAGE, "https://opencode.ai/workspace/x", "https://opencode.ai/billing", "", null].map(isWorkspaceBillingUrl)).toEqual([
      true, false, false, false, false,
    ]);
  });
});

describe("billing links", () => {
  const mode = (n: number) => [quotaRow("codex_auth_mode", n)];
  it.each([
    // id, billing address, rows, target, label
    ["codex", "https://stored", mode(2), OPENROUTER_CREDITS_URL, "打开 OpenRouter Credits →"],
    ["codex", "https://platform.example/usage", mode(1), "https://platform.example/usage", "打开 OpenAI Usage →"],
    ["codex", "  ", mode(3), OPENAI_USAGE_URL, "打开 OpenAI Usage →"],
    ["codex", "https://stored", mode(0), CHATGPT_CODEX_USAGE_URL, "打开套餐订阅用量 →"],
    ["codex", "https://stored", [], CHATGPT_CODEX_USAGE_URL, "打开套餐订阅用量 →"],
    ["opencode", WORKSPACE_PAGE, [], WORKSPACE_PAGE, "打开 OpenCode Billing →"],
    ["opencode", "https://opencode.ai/auth", [], OPENCODE_ZEN_URL, "打开 OpenCode Billing →"],
    // Kimi follows the platform the key answered on.
    ["kimi", "https://platform.moonshot.cn/console/account", [quotaRow("kimi_region_ai", 1)], KIMI_INTL_ACCOUNT_URL, "打开 Kimi 账户 →"],
    ["kimi", "https://platform.moonshot.cn/console/account", [quotaRow("kimi_region_cn", 0)], "https://platform.moonshot.cn/console/account", "打开 Kimi 账户 →"],
    ["kimi", "https://platform.moonshot.cn/console/account", [], "https://platform.moonshot.cn/console/account", "打开 Kimi 账户 →"],
    ["zhipu", "https://bigmodel.cn/finance", [], "https://bigmodel.cn/finance", "打开智谱财务总览 →"],
    ["anthropic", " ", [], null, "打开 Anthropic Billing →"],
    ["custom_3", "https://gym.example", [], "https://gym.example", "打开 Gym →"],
    ["custom_4", "", [], null, "打开 Gym →"],
  ])("%s %j", (id, url, rows, target, label) => {
    expect(billingLinkTarget(id, url, rows)).toBe(target);
    expect(billingLinkLabel(id, "Gym", rows)).toBe(label);
  });
});
