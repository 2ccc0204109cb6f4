DELETE FROM quota_snapshots WHERE provider_id = 'minimax';
DELETE FROM billing_snapshots WHERE provider_id = 'minimax';
DELETE FROM credentials WHERE provider_id = 'minimax';
DELETE FROM alert_events WHERE provider_id = 'minimax';
DELETE FROM providers WHERE id = 'minimax';
