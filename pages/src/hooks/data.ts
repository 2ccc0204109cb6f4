// The data hooks the views share: cached reads, their event listeners, the
// refresh actions and alert dismissal.
import { useCallback, useRef, useState } from "react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { commandApi } from "../ipc/commands";
import { ALERT_FIRED, PROVIDER_DATA_UPDATED, useEvent } from "../ipc/events";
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

export function useProviders() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: PROVIDERS_KEY, queryFn: commandApi.fetchAllProviders });
  useEvent(PROVIDER_DATA_UPDATED, () => markStale(client, PROVIDERS_KEY));
  return { data: query.data ?? EMPTY_PROVIDERS, isLoading: query.isLoading };
}

export function useActiveAlerts() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: ACTIVE_ALERTS_KEY, queryFn: commandApi.getActiveAlerts });
  useEvent(ALERT_FIRED, () => markStale(client, ACTIVE_ALERTS_KEY));
  // A refresh may also end alerts whose condition has passed.
  useEvent(PROVIDER_DATA_UPDATED, () => markStale(client, ACTIVE_ALERTS_KEY));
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
