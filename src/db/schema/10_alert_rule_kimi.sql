-- Only while id 5 has never been used: a deleted rule stays deleted.
INSERT OR IGNORE INTO alert_rules (id, provider_id, rule_type, threshold, enabled)
SELECT 5, 'kimi', 'balance_below', 10.0, 1
 WHERE COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'alert_rules'), 0) < 5;
