-- `value` is empty when the credential lives in the Secret Service; a non-empty
-- value is a clear-text credential from an earlier version, moved out on next store.
CREATE TABLE IF NOT EXISTS credentials (
    provider_id TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
