UPDATE providers SET billing_url = 'https://platform.moonshot.cn/console/account' WHERE id = 'kimi';
