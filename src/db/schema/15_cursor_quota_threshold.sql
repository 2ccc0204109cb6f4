UPDATE alert_rules SET threshold = 80.0
 WHERE rule_type = 'quota_below' AND provider_id = 'cursor' AND threshold = 20.0;
