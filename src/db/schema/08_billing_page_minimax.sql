UPDATE providers SET billing_url = 'https://platform.minimaxi.com/user-center/payment/subscription' WHERE id = 'minimax';
