DELETE FROM quota_snapshots WHERE provider_id IN ('cloudflare', 'elevenlabs');
DELETE FROM billing_snapshots WHERE provider_id IN ('cloudflare', 'elevenlabs');
DELETE FROM credentials WHERE provider_id IN ('cloudflare', 'elevenlabs');
DELETE FROM providers WHERE id IN ('cloudflare', 'elevenlabs');
