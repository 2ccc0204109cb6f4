UPDATE providers SET billing_url = 'https://cursor.com/dashboard/billing' WHERE id = 'cursor';
