UPDATE providers SET billing_url = 'https://opencode.ai/auth' WHERE id = 'opencode';
UPDATE providers SET billing_url = 'https://bigmodel.cn/finance-center/finance/overview' WHERE id = 'zhipu';
