INSERT OR IGNORE INTO providers (id, display_name, category, billing_url) VALUES
    ('codex', 'Codex CLI', 'DevTools', 'https://platform.openai.com/usage');
