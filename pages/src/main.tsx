import { render } from "preact";
import { QueryClientProvider } from "@tanstack/react-query";
import { Router } from "wouter";
import { AppRoutes } from "./routes";
import { StatusRegion } from "./components/StatusRegion";
import { queryClient } from "./query/queryClient";
import { installLinkRule } from "./lib/links";
import { installDragRegions } from "./lib/dragRegion";
import { followStoredTheme } from "./state/settingsStore";
import "./styles/index.css";

installLinkRule();
installDragRegions();
followStoredTheme();

render(
  <QueryClientProvider client={queryClient}>
    <Router>
      <AppRoutes />
      <StatusRegion />
    </Router>
  </QueryClientProvider>,
  document.getElementById("root")!,
);
