INSERT OR IGNORE INTO alert_rules (id, provider_id, rule_type, threshold, enabled) VALUES
    (5, 'kimi', 'balance_below', 10.0, 1);
