CREATE TABLE IF NOT EXISTS providers (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    category TEXT NOT NULL,
    billing_url TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS billing_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL REFERENCES providers(id),
    period_start TEXT NOT NULL,
    period_end TEXT NOT NULL,
    cost_usd REAL NOT NULL,
    currency TEXT NOT NULL DEFAULT 'USD',
    raw_json TEXT,
    fetched_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_snapshots_provider_fetched
    ON billing_snapshots (provider_id, fetched_at DESC);

CREATE TABLE IF NOT EXISTS quota_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL REFERENCES providers(id),
    quota_type TEXT NOT NULL,
    used REAL,
    limit_val REAL,
    resets_at TEXT,
    fetched_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_quota_provider_fetched
    ON quota_snapshots (provider_id, fetched_at DESC);

CREATE TABLE IF NOT EXISTS price_matrices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    model_id TEXT NOT NULL,
    input_per_mtok REAL NOT NULL,
    output_per_mtok REAL NOT NULL,
    effective_date TEXT NOT NULL,
    UNIQUE (provider_id, model_id, effective_date)
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT OR IGNORE INTO settings (key, value) VALUES
    ('theme', 'system'),
    ('poll_interval_minutes', '15'),
    ('launch_at_login', 'false'),
    ('alert_email', '');
