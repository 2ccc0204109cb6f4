-- Values once stored JSON-quoted ("dark") lose their quotes; plain values are untouched.
UPDATE settings
   SET value = TRIM(value, '"')
 WHERE key IN ('theme', 'poll_interval_minutes', 'alert_email')
   AND value LIKE '"%"';
