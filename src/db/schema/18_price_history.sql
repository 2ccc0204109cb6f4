-- The price list keeps each model's price history: a row per price from the day
-- it took effect, a temporary price with its last day, and the rates of a
-- request above a long-context threshold.
ALTER TABLE price_matrices ADD COLUMN end_date TEXT;
ALTER TABLE price_matrices ADD COLUMN long_context_above_tokens INTEGER;
ALTER TABLE price_matrices ADD COLUMN long_input_per_mtok REAL;
ALTER TABLE price_matrices ADD COLUMN long_cached_input_per_mtok REAL;
ALTER TABLE price_matrices ADD COLUMN long_output_per_mtok REAL;

-- Rows seeded under a wrong effective date; the seeding inserts them under the
-- day their price took effect.
DELETE FROM price_matrices WHERE (provider_id, model_id, effective_date) IN (VALUES
    ('anthropic', 'claude-fable-5-1', '2026-11-01'),
    ('anthropic', 'claude-mythos-5-1', '2026-11-01'),
    ('anthropic', 'claude-fable-5', '2026-09-01'),
    ('anthropic', 'claude-opus-4-8', '2026-01-01'),
    ('anthropic', 'claude-opus-4-7', '2026-01-01'),
    ('anthropic', 'claude-opus-4-6', '2026-01-01'),
    ('anthropic', 'claude-sonnet-4-6', '2026-01-01'),
    ('openai', 'gpt-5.6-sol', '2026-08-24'),
    ('openai', 'gpt-5.3-codex', '2026-02-01'),
    ('openai', 'gpt-4o-mini', '2024-07-01'));
