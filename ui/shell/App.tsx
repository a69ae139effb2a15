import type { ReactNode } from "react";
import { BrowserRouter } from "react-router";
import { ThemeProvider } from "../kit/theme";
import { AuthProvider } from "../services/auth";
import { AutoBackupProvider, AutoScanProvider } from "../services/startup";
import { SyncProvider } from "../services/sync";
import { UpdateProvider } from "../services/update";
import { AppRoutes } from "./AppRoutes";

// The service chain, outermost first. Only the theme holds back what it wraps.
export function AppServices({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider defaultTheme="dark">
      <AuthProvider>
        <SyncProvider>
          <UpdateProvider>{children}</UpdateProvider>
        </SyncProvider>
      </AuthProvider>
    </ThemeProvider>
  );
}

// What the router wraps: the start-up services, then the route table.
export function RoutedApp() {
  return (
    <AutoScanProvider>
      <AutoBackupProvider>
        <AppRoutes />
      </AutoBackupProvider>
    </AutoScanProvider>
  );
}

export function App() {
  return (
    <AppServices>
      {/* A route change renders at once, not as a transition: a page whose script is still
          loading shows its spinner instead of leaving the old page up, and the sidebar marks
          the new entry in the same paint as the page. */}
      <BrowserRouter useTransitions={false}>
        <RoutedApp />
      </BrowserRouter>
    </AppServices>
  );
}
