import { Suspense } from "react";
import { Outlet } from "react-router";
import { Spinner } from "../kit";
import { Sidebar } from "./Sidebar";

// A page whose script is still loading.
function PageLoading() {
  return (
    <div className="flex h-full items-center justify-center" data-testid="page-loading">
      <Spinner className="size-8 text-muted-foreground" label="Loading" />
    </div>
  );
}

export function AppLayout() {
  return (
    <div className="flex h-screen bg-background">
      <Sidebar />
      <div className="flex flex-1 flex-col overflow-hidden">
        <main className="flex-1 overflow-auto">
          <Suspense fallback={<PageLoading />}>
            <Outlet />
          </Suspense>
        </main>
      </div>
    </div>
  );
}
