INSERT OR IGNORE INTO providers (id, display_name, category, billing_url) VALUES
    ('claude_code', 'Claude Code', 'DevTools', 'https://claude.ai/settings/usage');
INSERT OR IGNORE INTO alert_rules (id, provider_id, rule_type, threshold, enabled) VALUES
    (6, 'claude_code', 'quota_below', 80.0, 1);
