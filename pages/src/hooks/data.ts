// The data hooks the views share: cached reads, their event listeners, the
// refresh actions and alert dismissal.
import { useCallback, useRef, useState } from "react";
import { useQuery, useQueryClient, type QueryClient, type UseQueryResult } from "@tanstack/react-query";
import { commandApi } from "../ipc/commands";
import { ALERT_FIRED, PROVIDER_DATA_UPDATED, useEvent, useStreamOpen } from "../ipc/events";
import type { AlertEvent, ProviderData } from "../ipc/records";
import { ACTIVE_ALERTS_KEY, PROVIDERS_KEY } from "../query/queryClient";
import { ensureMinSpinner } from "../lib/spinner";
import { isCustom } from "../lib/providers";
import { refreshAllFailedText, refreshAllText, refreshOneFailedText, refreshOneText } from "../lib/announcements";
import { announce } from "../state/announcer";

const EMPTY_PROVIDERS: ProviderData[] = [];
const EMPTY_ALERTS: AlertEvent[] = [];

/** Marks a query stale so mounted views read it again; joins a read already running. */
function markStale(client: QueryClient, queryKey: readonly unknown[]) {
  void client.invalidateQueries({ queryKey, exact: true }, { cancelRefetch: false });
}

// The stream openings each window's queries were read again for: every hook
// instance hears an opening, and one read per query is enough.
const readForOpening = new WeakMap<QueryClient, Map<string, number>>();

/**
 * After the event stream (re)opened: reads the query again, in place of a read
 * still running, which may have read before the stream could hear a change.
 * (A first read with nothing cached yet is joined instead.)
 */
function readAgainAfterOpening(client: QueryClient, queryKey: readonly unknown[], opening: number) {
  let seen = readForOpening.get(client);
  if (!seen) readForOpening.set(client, (seen = new Map()));
  const key = JSON.stringify(queryKey);
  if (seen.get(key) === opening) return;
  seen.set(key, opening);
  void client.invalidateQueries({ queryKey, exact: true }, { cancelRefetch: true });
}

/**
 * The text of the query's last failed read, until a read succeeds; kept while
 * the query is read again (a new read forgets the failure in the query's own
 * state, and with nothing cached goes back to "pending").
 */
function useReadError(query: UseQueryResult<unknown>): string | null {
  const last = useRef<string | null>(null);
  const reason = query.failureReason ?? query.error;
  if (reason != null) last.current = String(reason);
  const failing = reason != null || query.errorUpdatedAt > query.dataUpdatedAt;
  if (!failing) last.current = null;
  return last.current;
}

export function useProviders() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: PROVIDERS_KEY, queryFn: commandApi.fetchAllProviders });
  useEvent(PROVIDER_DATA_UPDATED, () => markStale(client, PROVIDERS_KEY));
  useStreamOpen((opening) => readAgainAfterOpening(client, PROVIDERS_KEY, opening));
  const error = useReadError(query);
  return {
    data: query.data ?? EMPTY_PROVIDERS,
    /** True only while the window's first read runs and nothing has failed yet. */
    isLoading: query.isLoading && error === null,
    /** The last read failed, with this text; `data` is then the last list read, if any. */
    error,
    /** A list was read (or answered by a refresh) at least once. */
    hasData: query.data !== undefined,
  };
}

export function useActiveAlerts() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: ACTIVE_ALERTS_KEY, queryFn: commandApi.getActiveAlerts });
  useEvent(ALERT_FIRED, () => markStale(client, ACTIVE_ALERTS_KEY));
  // A refresh may also end alerts whose condition has passed.
  useEvent(PROVIDER_DATA_UPDATED, () => markStale(client, ACTIVE_ALERTS_KEY));
  useStreamOpen((opening) => readAgainAfterOpening(client, ACTIVE_ALERTS_KEY, opening));
  return { data: query.data ?? EMPTY_ALERTS, isLoading: query.isLoading };
}

/** A flag kept both as state (to render) and as a ref (to refuse a second start at once). */
function useBusyFlag() {
  const busy = useRef(false);
  const [shown, setShown] = useState(false);
  const set = useCallback((value: boolean) => {
    busy.current = value;
    setShown(value);
  }, []);
  return { busy, shown, set };
}

export function useRefreshAll() {
  const client = useQueryClient();
  const flag = useBusyFlag();
  const refresh = useCallback(async () => {
    if (flag.busy.current) return;
    const startedAt = Date.now();
    flag.set(true);
    try {
      const list = await commandApi.refreshAllProviders();
      client.setQueryData(PROVIDERS_KEY, list);
      announce(refreshAllText(list));
    } catch (e) {
      // Keeps the list as it was; shows no message, only says so.
      announce(refreshAllFailedText(e));
    } finally {
      await ensureMinSpinner(startedAt);
      flag.set(false);
    }
  }, [client, flag.busy, flag.set]);
  return { refresh, refreshing: flag.shown };
}

/** Replaces the record with the same id; an id not in the list is dropped. */
export function replaceProvider(list: ProviderData[] | undefined, updated: ProviderData): ProviderData[] {
  if (!list) return [updated];
  return list.map((p) => (p.provider_id === updated.provider_id ? updated : p));
}

export function useRefreshProvider(providerId: string) {
  const client = useQueryClient();
  const flag = useBusyFlag();
  const refresh = useCallback(async () => {
    if (isCustom(providerId) || flag.busy.current) return;
    const startedAt = Date.now();
    flag.set(true);
    try {
      const updated = await commandApi.refreshProvider(providerId);
      client.setQueryData<ProviderData[]>(PROVIDERS_KEY, (list) => replaceProvider(list, updated));
      announce(refreshOneText(updated));
    } catch (e) {
      // Keeps the old record; shows no message, only says so.
      const name = client.getQueryData<ProviderData[]>(PROVIDERS_KEY)?.find((p) => p.provider_id === providerId)?.display_name;
      announce(refreshOneFailedText(name ?? providerId, e));
    } finally {
      await ensureMinSpinner(startedAt);
      flag.set(false);
    }
  }, [client, providerId, flag.busy, flag.set]);
  return { refresh, refreshing: flag.shown };
}

/** Removes the alert at once; when the command fails, reads the list again and rejects. */
export function useDismissAlert() {
  const client = useQueryClient();
  return useCallback(
    async (alertId: number) => {
      client.setQueryData<AlertEvent[]>(ACTIVE_ALERTS_KEY, (list) => (list ?? []).filter((a) => a.id !== alertId));
      try {
        await commandApi.dismissAlert(alertId);
      } catch (e) {
        await client.refetchQueries({ queryKey: ACTIVE_ALERTS_KEY, exact: true });
        throw e;
      }
    },
    [client],
  );
}
