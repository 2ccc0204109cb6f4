// The native events the pages listen to, and a hook that listens while a view is mounted.
import { useEffect, useRef } from "react";
import { listen } from "./transport";

export const PROVIDER_DATA_UPDATED = "provider-data-updated";
export const ALERT_FIRED = "alert-fired";
export const AUTO_DETECT_RESULTS = "auto-detect-results";
export const CLI_LOGIN_TIMEOUT = "cli-login-timeout";

export type EventName =
  | typeof PROVIDER_DATA_UPDATED
  | typeof ALERT_FIRED
  | typeof AUTO_DETECT_RESULTS
  | typeof CLI_LOGIN_TIMEOUT;

/** Listens to `event` from mount to unmount; the latest `handler` is always the one called. */
export function useEvent(event: EventName, handler: (payload: unknown) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => listen(event, (payload) => latest.current(payload)), [event]);
}
