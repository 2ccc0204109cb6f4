// The three routes; any other path ("/" included) shows the popup and is
// replaced by "/popup" in the history.
import { useEffect } from "react";
import { useLocation } from "wouter";
import { PopupView } from "./views/PopupView";
import { DashboardView } from "./views/DashboardView";
import { SettingsView } from "./views/SettingsView";

export const FALLBACK_ROUTE = "/popup";
export const ROUTES = { "/popup": PopupView, "/dashboard": DashboardView, "/settings": SettingsView } as const;
export type RoutePath = keyof typeof ROUTES;

/** The route a path names, or null for any other path. */
export function routeFor(path: string): RoutePath | null {
  return Object.prototype.hasOwnProperty.call(ROUTES, path) ? (path as RoutePath) : null;
}

export function AppRoutes() {
  const [location, navigate] = useLocation();
  const route = routeFor(location);
  useEffect(() => {
    if (route === null) navigate(FALLBACK_ROUTE, { replace: true });
  }, [route, navigate]);
  const View = ROUTES[route ?? FALLBACK_ROUTE];
  return <View />;
}
