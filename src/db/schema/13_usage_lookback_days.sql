INSERT OR IGNORE INTO settings (key, value) VALUES ('usage_lookback_days', '30');
