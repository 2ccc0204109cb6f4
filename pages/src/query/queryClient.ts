// The window's query cache: reads stay fresh for 300 s, a failed read is retried
// once after 1 s, stale reads are read again when a view mounts or the page
// becomes visible, and nothing polls: events and refresh actions bring new data.
import { QueryClient } from "@tanstack/react-query";

export const STALE_AFTER_MS = 300_000;
export const RETRY_DELAY_MS = 1_000;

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
        refetchInterval: false,
        // The loopback server answers whatever the browser thinks of the network.
        networkMode: "always",
      },
      mutations: { networkMode: "always", retry: false },
    },
  });
}

export const queryClient = createQueryClient();
