// The window's query cache: reads stay fresh for 300 s, a failed read is retried
// once after 1 s, stale reads are read again when a view mounts or the page
// becomes visible, and nothing polls: events and refresh actions bring new data.
// Only a query whose last read failed (the database busy, say) is read again,
// every few seconds while the page is visible, until a read succeeds.
import { QueryClient, type Query } from "@tanstack/react-query";

export const STALE_AFTER_MS = 300_000;
export const RETRY_DELAY_MS = 1_000;
export const READ_AGAIN_AFTER_FAILURE_MS = 3_000;

/** Failed last: an error came after the last data (kept while the next read runs). */
export function lastReadFailed(query: Query): boolean {
  return query.state.errorUpdatedAt > query.state.dataUpdatedAt;
}

export const PROVIDERS_KEY = ["providers"] as const;
export const ACTIVE_ALERTS_KEY = ["alerts", "active"] as const;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: STALE_AFTER_MS,
        retry: 1,
        retryDelay: RETRY_DELAY_MS,
        refetchOnMount: true,
        // TanStack's focus manager follows the page's visibility.
        refetchOnWindowFocus: true,
        refetchOnReconnect: false,
        refetchInterval: (query) => (lastReadFailed(query) ? READ_AGAIN_AFTER_FAILURE_MS : false),
        // The loopback server answers whatever the browser thinks of the network.
        networkMode: "always",
      },
      mutations: { networkMode: "always", retry: false },
    },
  });
}

export const queryClient = createQueryClient();
