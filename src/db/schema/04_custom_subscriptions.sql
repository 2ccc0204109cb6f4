CREATE TABLE IF NOT EXISTS custom_subscriptions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'SaaS',
    cost_monthly REAL NOT NULL,
    currency TEXT NOT NULL DEFAULT 'USD',
    billing_url TEXT NOT NULL DEFAULT '',
    renewal_day INTEGER NOT NULL DEFAULT 1,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Templates, switched off until the user turns on the ones that apply. A template
-- goes in only while its id has never been used, so one the user deleted stays gone.
INSERT OR IGNORE INTO custom_subscriptions (id, name, category, cost_monthly, billing_url, renewal_day, enabled)
SELECT column1, column2, column3, column4, column5, column6, column7 FROM (VALUES
    (1, 'GitHub Copilot', 'DevTools', 10.0, 'https://github.com/settings/copilot', 1, 0),
    (2, 'GitHub Teams', 'DevTools', 4.0, 'https://github.com/organizations', 1, 0),
    (3, 'Slack Pro', 'SaaS', 7.25, 'https://slack.com/intl/en-us/billing', 1, 0),
    (4, 'Linear', 'SaaS', 8.0, 'https://linear.app/settings/billing', 1, 0),
    (5, 'Notion', 'SaaS', 8.0, 'https://www.notion.so/pricing', 1, 0),
    (6, 'Vercel Pro', 'Cloud', 20.0, 'https://vercel.com/dashboard/billing', 1, 0),
    (7, 'Supabase Pro', 'Cloud', 25.0, 'https://supabase.com/dashboard/billing', 1, 0),
    (8, 'Figma', 'SaaS', 12.0, 'https://www.figma.com/billing', 1, 0),
    (9, 'Loom', 'SaaS', 12.5, 'https://www.loom.com/settings/billing', 1, 0),
    (10, 'Zapier Starter', 'SaaS', 29.99, 'https://zapier.com/app/billing', 1, 0))
 WHERE column1 > COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'custom_subscriptions'), 0);
