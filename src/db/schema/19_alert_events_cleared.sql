-- When the condition of an alert stopped holding. Such an alert is no longer
-- active, and its rule may fire again (each rule type says when).
ALTER TABLE alert_events ADD COLUMN cleared_at TEXT;
