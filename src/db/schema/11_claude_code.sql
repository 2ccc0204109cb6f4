INSERT OR IGNORE INTO providers (id, display_name, category, billing_url) VALUES
    ('claude_code', 'Claude Code', 'DevTools', 'https://claude.ai/settings/usage');
-- Only while id 6 has never been used: a deleted rule stays deleted.
INSERT OR IGNORE INTO alert_rules (id, provider_id, rule_type, threshold, enabled)
SELECT 6, 'claude_code', 'quota_below', 80.0, 1
 WHERE COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'alert_rules'), 0) < 6;
