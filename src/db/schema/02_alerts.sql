CREATE TABLE IF NOT EXISTS alert_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT,
    rule_type TEXT NOT NULL,
    threshold REAL NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS alert_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    rule_id INTEGER NOT NULL REFERENCES alert_rules(id),
    provider_id TEXT,
    message TEXT NOT NULL,
    dismissed INTEGER NOT NULL DEFAULT 0,
    fired_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_alert_events_active
    ON alert_events (dismissed, fired_at DESC);

-- A seeded rule goes in only while its id has never been used: a rule the user
-- deleted stays deleted (AUTOINCREMENT keeps the highest id ever given out).
INSERT OR IGNORE INTO alert_rules (id, provider_id, rule_type, threshold, enabled)
SELECT column1, column2, column3, column4, column5 FROM (VALUES
    (1, NULL, 'monthly_overage', 100.0, 1),
    (2, 'anthropic', 'balance_below', 10.0, 1),
    (3, 'openai', 'balance_below', 10.0, 1),
    (4, 'cursor', 'quota_below', 80.0, 1))
 WHERE column1 > COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'alert_rules'), 0);
