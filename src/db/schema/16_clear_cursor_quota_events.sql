DELETE FROM alert_events WHERE rule_id = 4 AND dismissed = 0;
